/*
 * Edits the rows of one Oracle Spatial feature class on a single connection, without committing
 * until the update ends. BeginUpdate checks the table, finds its key and geometry columns, takes
 * row locks when asked and readies a key sequence; EndUpdate commits or rolls back and resets the
 * writer. An edit has two steps: WriteFeature turns coordinates into SDO_GEOMETRY text held in
 * m_geometry and widens the running extent, then an INSERT or UPDATE is built around that text and
 * the attribute values. Copies from another dataset arrive through a search callback and follow
 * the same path.
 */
#include "OracleSDOWriter.h"

#include <algorithm>
#include <cctype>

#include "AdoException.h"
#include "AdvanceNotifier.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoPredicates.h"
#include "OracleSDOFeatureLock.h"
#include "OracleSDOUtility.h"
#include "OrbalDataset.h"
#include "OrbalDatasetGuard.h"
#include "OrbalDatasetInfo.h"
#include "QzorxResourceState.h"

namespace {

// Tolerance stored with the dimensions when EndUpdate enlarges the extent.
constexpr double kTolerance = 5e-6;

// Makes a text into an SQL literal by doubling its single quotes: O'Neil becomes 'O''Neil', so the
// quote inside does not end the literal.
CString Quoted(const CString& text)
{
    CString s = text;
    s.Replace("'", "''");
    return "'" + s + "'";
}

}  // namespace

COracleSDOWriter::COracleSDOWriter()
{
    m_ownsConnection = true;
    Close();
}

COracleSDOWriter::~COracleSDOWriter()
{
    // An update that was not ended leaves nothing behind.
    if (m_connection) CloseRollback();
}

void COracleSDOWriter::ReleaseLock()
{
    // The lock's destructor deletes its rows and commits on the connection.
    delete m_pLock;
    // Cleared so that a second call does nothing: CloseCommit and CloseRollback release the lock
    // themselves and then call Close, which releases it again.
    m_pLock = nullptr;
}

// Resets the writer for another BeginUpdate and deletes the connection only if the writer owns it.
// It runs no COMMIT or ROLLBACK of its own, but releasing a held lock commits what is pending, so
// a caller that wants the edits gone must roll back first.
void COracleSDOWriter::Close()
{
    // The locks go while their connection is still there.
    ReleaseLock();
    if (m_connection && m_ownsConnection) delete m_connection;
    m_connection = nullptr;
    m_ownsConnection = true;
    m_table.Empty();
    m_geometryColumn.Empty();
    m_where.Empty();
    m_keyColumn.Empty();
    m_selection.RemoveAll();
    m_selectionActive = false;
    m_appendOnly = false;
    m_featureType = FEATURE_NONE;
    m_shapeType = SHP_NULL;
    // The bounds start inverted, minimum above maximum, so that the first real coordinate replaces
    // both ends.
    m_xmin = m_ymin = m_fxmin = m_fymin = 1e300;
    m_xmax = m_ymax = m_fxmax = m_fymax = -1e300;
    m_lastKey = 0;
    m_nextKey = 0;
    m_fieldNames.RemoveAll();
    m_fieldTypes.RemoveAll();
    m_fieldSizes.RemoveAll();
    m_fieldPrecisions.RemoveAll();
    m_fieldScales.RemoveAll();
    m_notifier = nullptr;
    m_total = m_count = 0;
    m_addedIds = nullptr;
    m_copySource = nullptr;
    m_geometry.Empty();
}

bool COracleSDOWriter::Execute(const CString& sql)
{
    // The final 0 asks for no commit, which keeps each edit in the open transaction until the
    // update ends.
    return COracleSDOUtility::OCIExecuteCommand(m_connection, sql, 0) != 0;
}

CString COracleSDOWriter::Name(const CString& name) const { return OracleStatementName(name); }

// Opens an update on the caller's connection, which stays the caller's to delete. Returns 1 when
// the writer is ready and 0 when the table, the clause, the shape type or the locks rule it out. A
// ROLLBACK issued by the writer, on failure here or later, undoes everything uncommitted on that
// connection, including work the caller did before.
int COracleSDOWriter::BeginUpdate(Connection* connection, const char* table, const char*, const char* whereClause,
                                  CMap<int, bool>* selection, int lockFlag, int)
{
    if (!connection || !connection->IsConnected() || !table) return 0;
    // The table goes into the statements unquoted: it must be a plain name
    // the dictionary lists as a feature class.
    if (!OracleIsPlainName(table) || !COracleSDOUtility::ExistFeatureClass(connection, table)) return 0;
    if (whereClause && !OracleIsOneCondition(whereClause)) return 0;
    // An update still open on another connection is rolled back before the writer changes over.
    if (m_connection && m_connection != connection) CloseRollback();
    if (m_connection == connection && !m_table.IsEmpty()) {
        // An earlier update on this same connection ends as destruction
        // would end it; the connection stays.
        const bool owns = m_ownsConnection;
        // The roll-back comes before the lock is released, because the release commits. The
        // connection pointer is then cleared so that Close cannot delete the connection this call
        // is about to use, and ownership is put back afterwards.
        Execute("ROLLBACK");
        ReleaseLock();
        m_connection = nullptr;
        Close();
        m_ownsConnection = owns;
        m_connection = connection;
    }
    // Skipped when the connecting overload has already stored this connection, so its ownership
    // flag stays true.
    if (m_connection != connection) {
        m_connection = connection;
        m_ownsConnection = false;
    }
    m_table = table;
    // Oracle folds unquoted names to upper case, and the dictionary query below compares the table
    // name as a text, so it needs the folded form.
    m_table.MakeUpper();
    m_where = whereClause ? whereClause : "";
    EnumShapeType shapeType = SHP_NULL;
    COracleSDOUtility::OCIReadFeatureClassShapeType(m_connection, m_table, &shapeType);
    m_shapeType = shapeType;
    COracleSDOUtility::OCIReadFeatureClassShapeField(m_connection, m_table, m_geometryColumn);

    CString sql;
    sql.Format("SELECT USER_CONS_COLUMNS.COLUMN_NAME FROM USER_CONSTRAINTS, USER_CONS_COLUMNS WHERE "
               "USER_CONSTRAINTS.INDEX_NAME = USER_CONS_COLUMNS.CONSTRAINT_NAME AND       "
               "USER_CONSTRAINTS.TABLE_NAME = '%s' AND       USER_CONSTRAINTS.CONSTRAINT_TYPE = 'P'",
               OracleLiteralText(m_table).c_str());
    m_keyColumn = COracleSDOUtility::OCIReadString(m_connection, sql, 1);
    // Edits address rows by key and write the geometry column by name, so a table lacking either
    // cannot be updated.
    if (m_keyColumn.IsEmpty() || m_geometryColumn.IsEmpty()) {
        CloseRollback();
        return 0;
    }
    // Callers may write OBJECTID for the key whatever its real name is. With a key column FID,
    // OBJECTID > 10 becomes FID > 10.
    m_where.Replace("OBJECTID", Name(m_keyColumn));

    m_selection.RemoveAll();
    if (selection)
        for (auto& [id, selected] : *selection)
            if (selected) m_selection.SetAt(id, true);
    m_selectionActive = !m_selection.IsEmpty();

    // With no selection and a null clause, nothing existing was asked for, so only additions are
    // allowed and no lock is taken. An empty but non-null clause is different: it opens the whole
    // table to changes.
    m_appendOnly = (!selection || selection->IsEmpty()) && !whereClause;
    if (!m_appendOnly && lockFlag) {
        // The clause as the update runs it (key column in place of OBJECTID);
        // a null clause stays null, since an empty one means every row.
        m_pLock = new COracleSDOFeatureLock;
        CString holder;
        if (!m_pLock->Lock(m_connection, m_table, whereClause ? m_where.c_str() : nullptr, selection, lockFlag,
                           &holder)) {
            CString text;
            text.Format(QzorxStringTable(30647), holder.c_str());
            ShowAdoMessageBox(text);
            CloseRollback();
            return 0;
        }
    }

    CStringArray names, dataTypes;
    COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(m_connection, m_table, names, &dataTypes, &m_fieldTypes,
                                                            &m_fieldSizes, &m_fieldPrecisions, &m_fieldScales);
    // The key leaves the parallel arrays because the writer assigns it itself. For names A, ID, B,
    // removing entry 1 moves B's type, size, precision and scale to index 1, which is also where B
    // lands in m_fieldNames. FieldValue depends on this match of indexes.
    for (int i = 0; i < names.GetSize(); ++i) {
        if (names[i] == m_keyColumn) {
            m_fieldTypes.RemoveAt(i);
            m_fieldSizes.RemoveAt(i);
            m_fieldPrecisions.RemoveAt(i);
            m_fieldScales.RemoveAt(i);
            continue;
        }
        m_fieldNames.Add(names[i]);
    }

    COracleSDOUtility::OCIReadFeatureClassExtents(m_connection, m_table, &m_xmin, &m_ymin, &m_xmax, &m_ymax);

    // The feature type is what a bulk copy compares its source features with; points and
    // multipoints count as the same type there. Other shape types end the update at once.
    switch (m_shapeType) {
        case SHP_POINT: case SHP_MULTIPOINT: m_featureType = FEATURE_POINT; break;
        case SHP_POLYLINE: m_featureType = FEATURE_LINE; break;
        case SHP_POLYGON: m_featureType = FEATURE_POLYGON; break;
        default: CloseRollback(); return 0;
    }

    // The key sequence: recreated at max + 1 when missing or behind.
    sql.Format("SELECT max(%s) FROM %s", Name(m_keyColumn).c_str(), m_table.c_str());
    const long maxKey = COracleSDOUtility::OCIReadInteger(m_connection, sql, 1);
    CString next;
    next.Format("SELECT %s_sequence.nextval FROM dual", m_table.c_str());
    // Reading nextval uses up a value, which is kept as the key of the first insert. A sequence
    // that does not exist raises an exception, and the 0 set for it leads to the creation below.
    try {
        AdoQuietScope quiet;
        m_nextKey = COracleSDOUtility::OCIReadInteger(m_connection, next, 1);
    } catch (CAdoException&) {
        m_nextKey = 0;
    }
    // Keys must lie above those in the table. With a largest key of 57, a sequence answering 40 is
    // dropped and recreated to start at 58, while one answering 58 or more is kept. DROP and
    // CREATE SEQUENCE are DDL, which Oracle commits implicitly, so this has to happen before the
    // update makes any edit.
    if (m_nextKey < maxKey + 1) {
        sql.Format("DROP SEQUENCE %s_sequence", m_table.c_str());
        try {
            AdoQuietScope quiet;
            Execute(sql);
        } catch (CAdoException&) {
        }
        sql.Format("CREATE SEQUENCE %s_sequence INCREMENT BY 1 START WITh %ld", m_table.c_str(), maxKey + 1);
        Execute(sql);
        m_nextKey = COracleSDOUtility::OCIReadInteger(m_connection, next, 1);
    }
    return 1;
}

// Opens an update on a connection of its own, made from the description and deleted when the
// update closes. An update already in progress is rolled back first.
int COracleSDOWriter::BeginUpdate(CGeoDatabaseConnectInfo& info, const char* table, const char* view,
                                  const char* whereClause, CMap<int, bool>* selection, int lockFlag, int timeOut)
{
    if (m_connection) CloseRollback();
    Close();
    if (!GeoDatabaseSourceExists(info)) return 0;
    auto* connection = new Connection();
    connection->Connect(info.m_ORADataSource, info.m_ORAUserID, info.m_ORAPassword);
    if (!connection->IsConnected()) {
        delete connection;
        Close();
        return 0;
    }
    connection->SetCacheSize(200000000, false);
    connection->SetCacheSize(20, true);
    m_connection = connection;
    m_ownsConnection = true;
    const int r = BeginUpdate(connection, table, view, whereClause, selection, lockFlag, timeOut);
    // The inner call may have failed early, with the connection still held, or late, after
    // CloseRollback already deleted it. The test on m_connection covers both cases, so the
    // connection is freed once.
    if (!r && m_connection) CloseRollback();
    if (!r) Close();
    return r;
}

// Ends the update: any mode other than ORX_END_COMMIT rolls back. Returns 0 when nothing is open
// or when the enlarged extent could not be written.
int COracleSDOWriter::EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode)
{
    if (!m_connection) return 0;
    if (endMode != ORX_END_COMMIT) return CloseRollback();
    // Releasing the locks commits the update's edits with the deletions.
    ReleaseLock();
    int result = 1;
    // The extent began as the stored one and only grew with the shapes written, so deletions never
    // shrink it. A failed write changes the result but does not stop CloseCommit.
    if (extentMode == ORX_EXTENT_ENLARGE)
        result = COracleSDOUtility::OCIWriteFeatureClassDimension(m_connection, m_table, m_xmin, m_ymin, m_xmax,
                                                                   m_ymax, kTolerance)
                     ? 1
                     : 0;
    CloseCommit();
    return result;
}

int COracleSDOWriter::CloseCommit()
{
    ReleaseLock();
    // Needed even after the release above: an append-only update holds no lock, and an extent
    // written by EndUpdate comes after the lock has gone.
    if (m_connection && m_connection->IsConnected()) Execute("COMMIT");
    if (m_connection && m_ownsConnection) m_connection->Disconnect();
    Close();
    return 1;
}

int COracleSDOWriter::CloseRollback()
{
    if (m_connection && m_connection->IsConnected()) Execute("ROLLBACK");
    // After the roll-back, so that only the deletions of the lock rows are
    // committed and no edit of the update survives.
    ReleaseLock();
    if (m_connection && m_ownsConnection) m_connection->Disconnect();
    Close();
    return 1;
}

// Tells whether an existing row may be changed: never in an append-only update, and only for
// selected keys when a selection is active. The update's clause is not tested here; the statements
// carry it in their WHERE part.
bool COracleSDOWriter::Editable(long id) const
{
    if (m_appendOnly || !IsOpen()) return false;
    if (m_selectionActive) {
        bool selected = false;
        if (!m_selection.Lookup(static_cast<int>(id), selected) || !selected) return false;
    }
    return true;
}

// --- values -------------------------------------------------------------------

CString COracleSDOWriter::FieldValue(int field, const COleVariant& value) const
{
    CString s;
    switch (m_fieldTypes[field]) {
        case 3: s.Format("%ld", VariantToLong(value)); return s;
        // Seventeen significant digits are enough to restore a double exactly, so twenty lose
        // nothing.
        case 5: s.Format("%.20G", VariantToDouble(value)); return s;
        case 7: {
            CString text;
            if (value.vt == VT_DATE) {
                // the mask's own form, whatever the variant's text would be
                const DateParts p = OleDateToParts(value.date);
                text.Format("%04d/%02d/%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
            } else {
                text = VariantToString(value);
            }
            s.Format("TO_DATE(%s,'%s')", Quoted(text).c_str(), "YYYY/MM/DD HH24:MI:SS");
            return s;
        }
        default: return Quoted(VariantToString(value));
    }
}

// Lists the columns that have a value, separated by commas. It must skip the same entries as
// ValoriCampiNonVuoti, since the INSERT pairs names and values by position. For values 5, empty,
// 'x' in columns A, B, C it gives A,C and the other gives 5,'x'. An array shorter than the field
// list gives an empty text in both.
CString COracleSDOWriter::NomiCampiNonVuoti(CArray<COleVariant>& values)
{
    CString s;
    if (values.GetSize() < m_fieldNames.GetSize()) return s;
    for (int i = 0; i < m_fieldNames.GetSize(); ++i) {
        if (values[i].vt == VT_EMPTY) continue;
        if (!s.IsEmpty()) s += ",";
        s += Name(m_fieldNames[i]);
    }
    return s;
}

CString COracleSDOWriter::ValoriCampiNonVuoti(CArray<COleVariant>& values)
{
    CString s;
    if (values.GetSize() < m_fieldNames.GetSize()) return s;
    for (int i = 0; i < m_fieldNames.GetSize(); ++i) {
        if (values[i].vt == VT_EMPTY) continue;
        if (!s.IsEmpty()) s += ",";
        s += FieldValue(i, values[i]);
    }
    return s;
}

// Builds the SET list of an UPDATE. Empty variants are left out, so those columns keep their
// present values.
CString COracleSDOWriter::AssegnamentiCampiNonVuoti(CArray<COleVariant>& values)
{
    CString s;
    if (values.GetSize() < m_fieldNames.GetSize()) return s;
    for (int i = 0; i < m_fieldNames.GetSize(); ++i) {
        if (values[i].vt == VT_EMPTY) continue;
        if (!s.IsEmpty()) s += ",";
        s += Name(m_fieldNames[i]) + " = " + FieldValue(i, values[i]);
    }
    return s;
}

// Gives one assignment for the named field, or an empty text when there is none, which
// SetFieldValue takes as a refusal. The key is not in m_fieldNames, so it cannot be changed this
// way.
CString COracleSDOWriter::AssegnamentoSingoloCampo(const char* fieldName, COleVariant& value)
{
    for (int i = 0; i < m_fieldNames.GetSize(); ++i)
        if (m_fieldNames[i] == fieldName) return Name(m_fieldNames[i]) + " = " + FieldValue(i, value);
    return CString();
}

// Spreads named values over an array in m_fieldNames order, ignoring case. Names without a
// matching column are dropped, and fields not named stay empty, so the statement builders pass
// over them.
void COracleSDOWriter::ConvertMap2Attribs(CMap<CString, COleVariant>& map, CArray<COleVariant>& values)
{
    values.RemoveAll();
    values.SetSize(m_fieldNames.GetSize());
    for (auto& [name, value] : map)
        for (int i = 0; i < m_fieldNames.GetSize(); ++i)
            if (m_fieldNames[i].CompareNoCase(name) == 0) values[i] = value;
}

// --- geometry text ----------------------------------------------------------------

CString COracleSDOWriter::CoordinateString(CArray<double>& X, CArray<double>& Y, int first, int count, bool reversed)
{
    std::string s;
    char buffer[80];
    for (int k = 0; k < count; ++k) {
        const int i = reversed ? first + count - 1 - k : first + k;
        std::snprintf(buffer, sizeof buffer, "%s%.20G,%.20G", k ? "," : "", X[i], Y[i]);
        s += buffer;
    }
    return CString(s);
}

// Builds one triplet per part, each starting with the 1-based position of the part's first
// ordinate. Parts of 3 and 4 vertices give 1,2,1,7,2,1, because the second part follows 6
// ordinates. Parts that would start past the last vertex are left out.
CString COracleSDOWriter::InfoArrayStringPolyline(CUIntArray& parts, int vertices)
{
    CString s;
    long before = 0;
    for (int p = 0; p < parts.GetSize() && before < vertices; ++p) {
        if (!s.IsEmpty()) s += ",";
        s.AppendFormat("%ld,2,1", 2 * before + 1);
        before += parts[p];
    }
    return s;
}

// Prepares m_geometry for the INSERT or UPDATE that follows, so it must succeed before either is
// built. The old text is cleared first, and missing coordinates or an unsupported shape type
// return 0.
int COracleSDOWriter::WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    m_geometry.Empty();
    if (X.GetSize() == 0 || Y.GetSize() == 0) return 0;
    switch (m_shapeType) {
        case SHP_POINT: return WritePoint(X, Y);
        case SHP_MULTIPOINT: return WriteFeatureMultiPoint(X, Y);
        case SHP_POLYLINE: return WritePolyline(parts, X, Y);
        case SHP_POLYGON: return WritePolygon(parts, X, Y);
        default: return 0;
    }
}

int COracleSDOWriter::WritePoint(CArray<double>& X, CArray<double>& Y)
{
    CalcolaExtent(X[0], Y[0]);
    return WriteFeaturePoint(X, Y);
}

int COracleSDOWriter::WriteFeaturePoint(CArray<double>& X, CArray<double>& Y)
{
    m_geometry.Format("MDSYS.SDO_GEOMETRY(2001,NULL,MDSYS.SDO_POINT_TYPE(%.20G,%.20G,NULL), NULL,NULL)", X[0], Y[0]);
    return 1;
}

int COracleSDOWriter::WriteFeatureMultiPoint(CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    CalcolaExtent(X, Y);
    // The single triplet 1,1,n describes one cluster of n points starting at the first ordinate.
    m_geometry.Format("MDSYS.SDO_GEOMETRY(2005,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(1,1,%ld),MDSYS.SDO_ORDINATE_ARRAY(%s))",
                      static_cast<long>(n), CoordinateString(X, Y, 0, n, false).c_str());
    return 1;
}

int COracleSDOWriter::WritePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    CalcolaExtent(X, Y);
    return WriteFeaturePolyline(parts, X, Y);
}

int COracleSDOWriter::WriteFeaturePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    m_geometry.Format("MDSYS.SDO_GEOMETRY(2002,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(%s),MDSYS.SDO_ORDINATE_ARRAY(%s))",
                      InfoArrayStringPolyline(parts, n).c_str(), CoordinateString(X, Y, 0, n, false).c_str());
    return 1;
}

int COracleSDOWriter::WritePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    CalcolaExtent(X, Y);
    return WriteFeaturePolygon(parts, X, Y);
}

// Writes each part as one ring, outer (1003) when RingArea is positive and inner (2003) otherwise,
// with its vertices in reverse order. Rings of 5 and 4 vertices, the second an inner one, give
// 1,1003,1,11,2003,1, since the second follows 10 ordinates. More than one outer ring makes the
// geometry a multipolygon, 2007 instead of 2003.
int COracleSDOWriter::WriteFeaturePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    CString info, ordinates;
    int outer = 0, start = 0;
    for (int p = 0; p < parts.GetSize() && start < n; ++p) {
        // A part count reaching past the coordinates is cut to what remains, so neither RingArea
        // nor CoordinateString reads beyond the arrays.
        const int count = std::min(static_cast<int>(parts[p]), n - start);
        const double area = vortana::geo::RingArea(X.GetData() + start, Y.GetData() + start, count);
        if (area > 0) ++outer;
        if (!info.IsEmpty()) {
            info += ",";
            ordinates += ",";
        }
        info.AppendFormat("%ld,%ld,1", 2L * start + 1, area > 0 ? 1003L : 2003L);
        ordinates += CoordinateString(X, Y, start, count, true);
        start += count;
    }
    m_geometry.Format("MDSYS.SDO_GEOMETRY(%s,NULL,NULL,MDSYS.SDO_ELEM_INFO_ARRAY(%s),MDSYS.SDO_ORDINATE_ARRAY(%s))",
                      outer > 1 ? "2007" : "2003", info.c_str(), ordinates.c_str());
    return 1;
}

// Takes the bounds of this feature alone, then merges them into those of the whole class. This
// happens before the statement runs, so the class extent also grows for a feature whose INSERT or
// UPDATE then fails.
void COracleSDOWriter::CalcolaExtent(CArray<double>& X, CArray<double>& Y)
{
    m_fxmin = m_fymin = 1e100;
    m_fxmax = m_fymax = -1e100;
    const int n = std::min(X.GetSize(), Y.GetSize());
    for (int i = 0; i < n; ++i) {
        m_fxmin = std::min(m_fxmin, X[i]);
        m_fxmax = std::max(m_fxmax, X[i]);
        m_fymin = std::min(m_fymin, Y[i]);
        m_fymax = std::max(m_fymax, Y[i]);
    }
    AggiornaExtentTema();
}

void COracleSDOWriter::CalcolaExtent(double x, double y)
{
    m_fxmin = m_fxmax = x;
    m_fymin = m_fymax = y;
    AggiornaExtentTema();
}

void COracleSDOWriter::AggiornaExtentTema()
{
    m_xmin = std::min(m_xmin, m_fxmin);
    m_ymin = std::min(m_ymin, m_fymin);
    m_xmax = std::max(m_xmax, m_fxmax);
    m_ymax = std::max(m_ymax, m_fymax);
}

// --- edits --------------------------------------------------------------------

int COracleSDOWriter::AddRecord2Database(CArray<COleVariant>& values)
{
    const long key = m_nextKey;
    CString next;
    next.Format("SELECT %s_sequence.nextval FROM dual", m_table.c_str());
    m_nextKey = COracleSDOUtility::OCIReadInteger(m_connection, next, 1);
    const CString names = NomiCampiNonVuoti(values);
    const CString list = ValoriCampiNonVuoti(values);
    CString sql;
    sql.Format("INSERT INTO %s (%s,%s%s%s) VALUES (%ld,%s%s%s)", m_table.c_str(), Name(m_keyColumn).c_str(),
               Name(m_geometryColumn).c_str(), names.IsEmpty() ? "" : ",", names.c_str(), key, m_geometry.c_str(),
               list.IsEmpty() ? "" : ",", list.c_str());
    if (!Execute(sql)) return 0;
    m_lastKey = key;
    return 1;
}

int COracleSDOWriter::AddRecord2Database(CMap<CString, COleVariant>& values)
{
    CArray<COleVariant> array;
    ConvertMap2Attribs(values, array);
    return AddRecord2Database(array);
}

int COracleSDOWriter::AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>&,
                                 CArray<double>&, CArray<COleVariant>& attributes)
{
    if (!IsOpen()) return 0;
    if (!WriteFeature(parts, X, Y)) return 0;
    return AddRecord2Database(attributes);
}

int COracleSDOWriter::AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                 CArray<double>& M, CMap<CString, COleVariant>& attributes)
{
    if (!IsOpen()) return 0;
    CArray<COleVariant> values;
    ConvertMap2Attribs(attributes, values);
    return AddFeature(parts, X, Y, Z, M, values);
}

// Updates the geometry together with the non-empty attributes. A result of 1 means that the
// statement ran, not that a row matched the key and the clause.
int COracleSDOWriter::ReplaceRecord(long id, CArray<COleVariant>& values)
{
    CString assignments = AssegnamentiCampiNonVuoti(values);
    CString sql;
    sql.Format("UPDATE %s SET %s = %s %s%s WHERE ( %s = %ld )", m_table.c_str(), Name(m_geometryColumn).c_str(),
               m_geometry.c_str(), assignments.IsEmpty() ? "" : ",", assignments.c_str(), Name(m_keyColumn).c_str(),
               id);
    // The brackets keep an OR inside the clause from escaping the key test. Without them, ID = 5
    // AND A = 1 OR B = 2 would change every row where B is 2.
    if (!m_where.IsEmpty()) sql += " AND ( " + m_where + " )";
    return Execute(sql) ? 1 : 0;
}

int COracleSDOWriter::ReplaceRecord(long id, CMap<CString, COleVariant>& values)
{
    CArray<COleVariant> array;
    ConvertMap2Attribs(values, array);
    return ReplaceRecord(id, array);
}

int COracleSDOWriter::ReplaceFeature(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                     CArray<double>&, CArray<double>&, CArray<COleVariant>& attributes)
{
    if (!Editable(id)) return 0;
    if (!WriteFeature(parts, X, Y)) return 0;
    return ReplaceRecord(id, attributes);
}

int COracleSDOWriter::ReplaceFeature(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                     CArray<double>&, CArray<double>&, CMap<CString, COleVariant>& attributes)
{
    if (!Editable(id)) return 0;
    if (!WriteFeature(parts, X, Y)) return 0;
    return ReplaceRecord(id, attributes);
}

int COracleSDOWriter::ReplaceFeatureGeometry(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                             CArray<double>& Z, CArray<double>& M)
{
    // With no attributes given, the SET list holds the geometry alone and the other columns stay
    // as they are.
    CMap<CString, COleVariant> none;
    return ReplaceFeature(id, parts, X, Y, Z, M, none);
}

int COracleSDOWriter::SetFieldValue(long id, const char* fieldName, COleVariant& value)
{
    if (!Editable(id)) return 0;
    const CString assignment = AssegnamentoSingoloCampo(fieldName, value);
    if (assignment.IsEmpty()) return 0;  // no field of that name: nothing to set
    CString sql;
    if (!m_where.IsEmpty())
        sql.Format("UPDATE %s SET %s WHERE ( %s = %ld ) AND ( %s )", m_table.c_str(), assignment.c_str(),
                   Name(m_keyColumn).c_str(), id, m_where.c_str());
    else
        sql.Format("UPDATE %s SET %s WHERE %s = %ld", m_table.c_str(), assignment.c_str(), Name(m_keyColumn).c_str(),
                   id);
    return Execute(sql) ? 1 : 0;
}

int COracleSDOWriter::DeleteFeature(long id)
{
    if (!Editable(id)) return 0;
    CString sql;
    // The update's clause limits deletes as it limits every other change.
    if (!m_where.IsEmpty())
        sql.Format("DELETE FROM %s WHERE ( %s = %ld ) AND ( %s )", m_table.c_str(), Name(m_keyColumn).c_str(), id,
                   m_where.c_str());
    else
        sql.Format("DELETE FROM %s WHERE %s = %ld", m_table.c_str(), Name(m_keyColumn).c_str(), id);
    return Execute(sql) ? 1 : 0;
}

int COracleSDOWriter::DeleteFeatures(const char* whereClause, CArray<int>* deletedIds)
{
    if (m_appendOnly || !IsOpen()) return 0;
    CString given = whereClause ? whereClause : "";
    if (!given.IsEmpty() && !OracleIsOneCondition(given)) return 0;
    // The same substitution that BeginUpdate makes in the update's own clause.
    given.Replace("OBJECTID", Name(m_keyColumn));
    CString sql;
    if (!m_where.IsEmpty()) {
        if (!given.IsEmpty())
            sql.Format("DELETE FROM %s WHERE ( %s ) AND ( %s )", m_table.c_str(), m_where.c_str(), given.c_str());
        else
            sql.Format("DELETE FROM %s WHERE %s", m_table.c_str(), m_where.c_str());
        return Execute(sql) ? 1 : 0;
    }
    if (!given.IsEmpty()) {
        sql.Format("DELETE FROM %s WHERE %s", m_table.c_str(), given.c_str());
        return Execute(sql) ? 1 : 0;
    }
    if (m_selectionActive) {
        std::vector<int> ids;
        for (auto& [id, selected] : m_selection)
            if (selected) ids.push_back(id);
        if (deletedIds)
            for (int id : ids) deletedIds->Add(id);
        // Keys go out in groups of 100, so 250 of them take three statements of 100, 100 and 50;
        // Oracle limits the length of an IN list. If a later group fails, the earlier deletions
        // stay pending until the update is ended.
        for (size_t first = 0; first < ids.size(); first += 100) {
            CString list;
            for (size_t i = first; i < std::min(ids.size(), first + 100); ++i) list.AppendFormat("%s%ld", i > first ? "," : "", static_cast<long>(ids[i]));
            sql.Format("DELETE FROM %s WHERE %s IN ( %s )", m_table.c_str(), Name(m_keyColumn).c_str(), list.c_str());
            if (!Execute(sql)) return 0;
        }
        return 1;
    }
    // Reached when neither a clause nor a selection narrows the update, so this empties the table.
    sql.Format("DELETE FROM %s", m_table.c_str());
    return Execute(sql) ? 1 : 0;
}

// --- copies -------------------------------------------------------------------

void COracleSDOWriter::AdvanceNotifyStart()
{
    m_count = 0;
    if (m_notifier) m_notifier->m_lLastPercent = 0;
}

void COracleSDOWriter::AdvanceNotify()
{
    if (!m_notifier || m_total <= 0) return;
    // The product is formed in double so that a large count cannot overflow. The cast drops the
    // fraction: 3 of 200 is 1.5 and counts as 1 percent, and the notifier is called only when the
    // percentage exceeds the last one.
    const long percent = static_cast<long>(static_cast<double>(m_count) * 100 / m_total);
    if (percent > m_notifier->m_lLastPercent) m_notifier->NotifyProgress(percent);
}

void COracleSDOWriter::AdvanceNotifyEnd()
{
    if (m_notifier && m_total > 0 && m_notifier->m_lLastPercent < 100) m_notifier->NotifyProgress(100);
}

// Copies the source's features into the open update, with the writer itself as the search's
// receiver. Returns 0 if the source cannot be opened or filtered; after that it returns 1 even if
// some features were not added.
int COracleSDOWriter::AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info, CArray<int>* addedIds)
{
    if (!IsOpen()) return 0;
    COrbalDataset dataset;
    if (!dataset.Open(info, 0)) return 0;
    if (!info.FilterWhereClause.IsEmpty() && !dataset.SetFilter(info.FilterWhereClause)) return 0;
    m_total = dataset.GetNumFeatures();
    AdvanceNotifyStart();
    m_addedIds = addedIds;
    m_copySource = &dataset;
    try {
        dataset.SearchAll(this, ORX_SEARCH_GEOMETRY, &dataset);
    } catch (...) {
        // a failing source ends the copy; what was added stays in the update
    }
    // The pointers refer to the caller's array and to a local dataset, so they must not outlast
    // this call.
    m_addedIds = nullptr;
    m_copySource = nullptr;
    AdvanceNotifyEnd();
    return 1;
}

// Receives one source feature, reads its attributes by id and adds it. Features of another type
// are passed over without being counted although m_total includes them, so progress can stop short
// of 100 until AdvanceNotifyEnd reports it. A failed addition is counted, but its key is not
// recorded.
int COracleSDOWriter::Orbal_FeatureWorld(void* user, int id, EnumFeatureType type, CArray<double>& X,
                                         CArray<double>& Y, CArray<double>& M, CArray<double>& Z, CUIntArray& parts,
                                         int partCount)
{
    if (type != m_featureType) return 1;
    auto* dataset = static_cast<COrbalDataset*>(user);
    CMap<CString, COleVariant> values;
    if (dataset) dataset->ReadAttributes(id, values);
    CUIntArray cut;
    // The parts array may be longer than partCount, so only the valid entries are handed on.
    for (int p = 0; p < partCount && p < parts.GetSize(); ++p) cut.Add(parts[p]);
    if (AddFeature(cut, X, Y, Z, M, values) && m_addedIds) m_addedIds->Add(static_cast<int>(m_lastKey));
    ++m_count;
    AdvanceNotify();
    return 1;
}

// Deletes first, so that the new rows cannot fall under the clause themselves. An append-only
// update, where DeleteFeatures would refuse, goes straight to the copy. Both steps stay
// uncommitted, so a roll-back also restores the deleted rows.
int COracleSDOWriter::ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause,
                                                      CArray<int>* deletedIds, CArray<int>* addedIds)
{
    if (m_appendOnly) return AddFeaturesFromOrbalDataset(info, addedIds);
    if (!DeleteFeatures(whereClause, deletedIds)) return 0;
    return AddFeaturesFromOrbalDataset(info, addedIds);
}
