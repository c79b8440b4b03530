/*
 * Walks two read-only recordsets in step, one of features and one of their vertices, matched by a
 * shared identifier column. SetSource opens the connection and names the tables and columns; then
 * OpenWhereClause builds both SELECTs from one condition, or OpenCustom takes them ready made, and
 * both end in openBoth. The moves rely on both results being sorted by identifier: they step the
 * feature cursor and bring the vertex cursor to the same identifier. GetCoordinates reads from
 * that vertex on and puts the cursor back. A change of source sets a flag that makes the next
 * ordinary open start afresh.
 */
#include "GeoDatabase.h"

#include <cctype>
#include <string>

#include "AdoCriteria.h"
#include "AdoTable.h"
#include "AdoTypes.h"

namespace qzorxcli {

namespace {

// Doubling the closing bracket keeps it part of the name: a]b becomes [a]]b].
CString br(const CString& name)
{
    CString n = name;
    n.Replace("]", "]]");
    return "[" + n + "]";
}

// The column name an item of a field list stands for: "name", "[name]",
// "table.name" or "[table].[name]"; empty when it is none of those.
CString columnOfItem(CString item)
{
    item.Trim();
    CString last = item;
    if (!item.IsEmpty() && item.Right(1) == "]") {
        // The last opening bracket starts the column part. For "[t].[a b]" it is at 4 of 9
        // characters, so Mid(5, 3) gives "a b".
        int open = item.ReverseFind('[');
        if (open < 0) return CString();
        last = item.Mid(open + 1, item.GetLength() - open - 2);
        last.Replace("]]", "]");
        return last;
    }
    const int dot = item.ReverseFind('.');
    if (dot >= 0) last = item.Mid(dot + 1);
    for (int i = 0; i < last.GetLength(); ++i) {
        // std::isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up belong
        // to UTF-8 letters and pass; a blank, parenthesis or operator makes the item no plain
        // column.
        const unsigned char c = static_cast<unsigned char>(last[i]);
        if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return CString();
    }
    return last;
}

}  // namespace

// Scans the text once, jumping over quoted parts, and accepts it only if its parentheses balance
// and no statement end or comment mark stands outside quotes. Such a text can sit between WHERE
// and ORDER BY without changing the rest of the statement.
bool ClauseIsOneCondition(const char* clause)
{
    const std::string s = clause ? clause : "";
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '[' || c == '#') {
            const char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            bool closed = false;
            while (j < s.size()) {
                if (s[j] == close) {
                    // A doubled closing character is part of the content, so 'O''Neil' is one
                    // text. The # of date literals has no such doubling.
                    if (close != '#' && j + 1 < s.size() && s[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            // An open quote would swallow the ORDER BY that is added after the clause.
            if (!closed) return false;
            // j is on the closing character; the loop's own increment steps past it.
            i = j;
            continue;
        }
        if (c == ';') return false;
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') return false;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') return false;
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') return false;
        if (c == '(') ++depth;
        // The final balance alone would accept "a) OR (b", which closes a parenthesis it never
        // opened.
        if (c == ')' && --depth < 0) return false;
    }
    return depth == 0;
}

GeoDatabase::GeoDatabase() = default;

// The recordsets were opened on the connection, so they close first.
GeoDatabase::~GeoDatabase()
{
    features.Close();
    coords.Close();
    connection.Close();
}

// A null id, pos, x or y keeps the current column name, and a null coord derives the table from
// the feature name: "roads" gives "roads_coord". Returns 0 without taking over any names if the
// database does not open.
int GeoDatabase::SetSource(const char* database, const char* feature, const char* coord, const char* id,
                           const char* pos, const char* x, const char* y)
{
    const CString db = database ? database : "";
    const CString ft = feature ? feature : "";
    const CString ct = coord ? CString(coord) : ft + "_coord";
    // Has to be compared before SetACCESS2000, which replaces the data source it is compared with.
    int differs = db != connection.GetDataSource() || ft != featureTable || ct != coordTable;
    if (id && idField != id) differs = 1;
    if (pos && posField != pos) differs = 1;
    if (x && xField != x) differs = 1;
    if (y && yField != y) differs = 1;
    connection.SetACCESS2000(db);
    if (!connection.Open(adModeRead)) return 0;
    featureTable = ft;
    coordTable = ct;
    if (id) idField = id;
    if (pos) posField = pos;
    if (x) xField = x;
    if (y) yField = y;
    // Only ever set here, so a pending change survives further calls with equal values until an
    // open clears it.
    if (differs) changed = 1;
    return 1;
}

CString GeoDatabase::FeatureSelectFor(const CString& where, const CString& fields) const
{
    CString columns = "*";
    // With an explicit list the identifier is put in front, since featureId reads it for every
    // move. The list "name" on table roads with identifier ID gives [roads].[ID],name.
    if (!fields.IsEmpty()) columns = br(featureTable) + "." + br(idField) + "," + fields;
    CString sql;
    sql.Format("SELECT %s FROM %s WHERE %s  ORDER BY %s.%s", columns.c_str(), br(featureTable).c_str(), where.c_str(),
               br(featureTable).c_str(), br(idField).c_str());
    return sql;
}

// The join lets the condition use feature columns while only vertex columns are returned. Sorting
// by identifier and then position keeps the vertices of one feature together and in drawing order,
// and in the same identifier order as the features.
CString GeoDatabase::CoordSelectFor(const CString& where) const
{
    const CString c = br(coordTable), f = br(featureTable), id = br(idField), pos = br(posField);
    CString sql;
    sql.Format("SELECT %s.* FROM %s INNER JOIN %s ON %s.%s = %s.%s WHERE %s ORDER BY %s.%s, %s.%s", c.c_str(),
               f.c_str(), c.c_str(), f.c_str(), id.c_str(), c.c_str(), id.c_str(), where.c_str(), c.c_str(),
               id.c_str(), c.c_str(), pos.c_str());
    return sql;
}

// Looks up every name that goes into the SELECTs: both tables, the identifier in each, the
// position, x and y columns, and each listed field. Without an open connection or table names it
// returns false.
bool GeoDatabase::NamesAreInCatalogue(const CString& fields)
{
    if (!connection.IsOpen() || featureTable.IsEmpty() || coordTable.IsEmpty()) return false;
    AdoQuietScope quiet;
    CAdoTable f, c;
    if (!f.Open(connection, featureTable)) return false;
    bool ok = f.ExistField(idField) != 0;
    if (ok && !fields.IsEmpty()) {
        CStringArray items;
        // Splits at every comma, so an expression such as Left(name,3) falls into pieces that are
        // no column names and is refused.
        SplitText(fields, ',', &items);
        for (int i = 0; i < items.GetSize() && ok; ++i) {
            const CString column = columnOfItem(items[i]);
            ok = !column.IsEmpty() && f.ExistField(column);
        }
    }
    f.Close();
    if (!ok || !c.Open(connection, coordTable)) return false;
    ok = c.ExistField(idField) && c.ExistField(posField) && c.ExistField(xField) && c.ExistField(yField);
    c.Close();
    return ok;
}

int GeoDatabase::openBoth(const CString& featureSql, const CString& coordSql, bool reopen)
{
    featureSelect = featureSql;
    coordSelect = coordSql;
    // Re-running needs both recordsets to exist already; otherwise a full open on the connection
    // follows.
    if (reopen && features.HasRecordset() && coords.HasRecordset()) {
        const BOOL a = features.ReOpenSQL(featureSql, adLockReadOnly, adOpenKeyset, nullptr, adUseNone);
        // Run before the results are combined, so the second recordset is refreshed even if the
        // first one failed.
        const BOOL b = coords.ReOpenSQL(coordSql, adLockReadOnly, adOpenKeyset, nullptr, adUseNone);
        return a && b;
    }
    if (!connection.IsOpen()) return 0;
    const BOOL a = features.OpenSQL(connection, featureSql, adLockReadOnly, adOpenKeyset, nullptr, adUseNone);
    const BOOL b = coords.OpenSQL(connection, coordSql, adLockReadOnly, adOpenKeyset, nullptr, adUseNone);
    return a && b;
}

// Returns 1 when both recordsets were opened, 0 when the same clause is already in place and
// nothing was run, and -1 when the clause or a name is refused or an open fails.
int GeoDatabase::OpenWhereClause(const char* where, const char* fieldList, int forceReopen, bool reopenOnly)
{
    const CString clause = where ? where : "";
    const CString fields = fieldList ? fieldList : "";
    bool reopen = reopenOnly;
    if (!reopenOnly) {
        const bool fresh = !features.HasRecordset() || !coords.HasRecordset() || changed || forceReopen;
        if (!fresh) {
            if (clause == whereClause) return 0;
            reopen = true;
        }
    }
    whereClause = clause;
    // The clause is only ever the condition of a read-only SELECT over names
    // the catalogue knows.
    if (!ClauseIsOneCondition(clause) || !NamesAreInCatalogue(fields)) return -1;
    if (!openBoth(FeatureSelectFor(clause, fields), CoordSelectFor(clause), reopen)) return -1;
    // After a reopen-only call the flag stays set, so the next ordinary call still opens afresh.
    if (!reopenOnly) changed = 0;
    return 1;
}

// Uses the same results as OpenWhereClause, but runs both texts as given, without the clause and
// catalogue checks. The caller has to include the identifier, position, x and y columns and sort
// both by identifier, or the moves cannot match records.
int GeoDatabase::OpenCustom(const char* featureText, const char* coordText, int forceReopen, bool reopenOnly)
{
    const CString f = featureText ? featureText : "";
    const CString c = coordText ? coordText : "";
    bool reopen = reopenOnly;
    if (!reopenOnly) {
        const bool fresh = !features.HasRecordset() || !coords.HasRecordset() || changed || forceReopen;
        if (!fresh) {
            if (f == featureSelect && c == coordSelect) return 0;
            reopen = true;
        }
    }
    // Otherwise a later OpenWhereClause with the earlier clause would take it as still open and
    // return 0.
    whereClause.Empty();
    if (!openBoth(f, c, reopen)) return -1;
    if (!reopenOnly) changed = 0;
    return 1;
}

int GeoDatabase::IsOpen() { return features.HasRecordset() && coords.HasRecordset() ? 1 : 0; }

// Also forgets the table names, so SetSource must be called before OpenWhereClause can work again.
// The connection itself stays open.
int GeoDatabase::Close()
{
    featureSelect.Empty();
    coordSelect.Empty();
    whereClause.Empty();
    featureTable.Empty();
    coordTable.Empty();
    const BOOL a = features.Close();
    const BOOL b = coords.Close();
    return a && b;
}

COleVariant GeoDatabase::featureId() { return features.GetFieldValue(idField.c_str()); }
COleVariant GeoDatabase::coordId() { return coords.GetFieldValue(idField.c_str()); }

bool GeoDatabase::sameId(const COleVariant& a, const COleVariant& b)
{
    // A missing identifier matches nothing, not even another missing one, so such records are
    // never paired.
    if (a.vt == VT_EMPTY || a.vt == VT_NULL || b.vt == VT_EMPTY || b.vt == VT_NULL) return false;
    return vortana::db::CompareValues(a, b) == 0;
}

int GeoDatabase::MoveFirst()
{
    const BOOL a = features.MoveFirst();
    const BOOL b = coords.MoveFirst();
    return a && b;
}

int GeoDatabase::MoveNext()
{
    if (!features.MoveNext() || features.IsEOF()) return 0;
    const COleVariant id = featureId();
    COleVariant last;
    bool found = false;
    // Skips what is left of the previous feature. With vertex identifiers 1, 1, 1, 2, 2 and the
    // cursor on the first, three steps reach the first vertex of feature 2.
    while (!coords.IsEOF()) {
        last = coordId();
        if (sameId(last, id)) {
            found = true;
            break;
        }
        coords.MoveNext();
    }
    if (!found) {
        while (!features.IsEOF() && !sameId(featureId(), last)) features.MoveNext();
        return 0;
    }
    return 1;
}

// Expects the cursor on a vertex of this identifier. With identifiers 1, 1, 2, 2 and the cursor on
// the last, it backs up to the second 1 and steps forward to the first 2.
void GeoDatabase::coordsToFirstVertexOf(const COleVariant& id)
{
    // Back over the records of this identifier, then one step forward at the
    // first record of another one; at the beginning, the first record.
    while (!coords.IsBOF()) {
        if (!sameId(coordId(), id)) {
            coords.MoveNext();
            return;
        }
        coords.MovePrevious();
    }
    // The loop ran off the beginning, where there is no current record to read.
    coords.MoveFirst();
}

int GeoDatabase::MovePrevious()
{
    if (!features.MovePrevious() || features.IsBOF()) return 0;
    const COleVariant id = featureId();
    // From the next feature's vertices back to this feature's last one.
    while (!coords.IsBOF() && (coords.IsEOF() || !sameId(coordId(), id))) coords.MovePrevious();
    coordsToFirstVertexOf(id);
    while (!coords.IsEOF() && !sameId(featureId(), coordId()) && !features.IsBOF()) {
        features.MovePrevious();
        // Leaves before the loop condition would read the identifier of a feature that is not
        // there.
        if (features.IsBOF()) break;
    }
    return !features.IsBOF() && !coords.IsEOF() && sameId(featureId(), coordId());
}

int GeoDatabase::MoveLast()
{
    if (!features.MoveLast() || features.IsEOF()) return 0;
    const COleVariant id = featureId();
    if (!coords.MoveLast()) return 0;
    coordsToFirstVertexOf(id);
    // The last vertex belongs to the last feature only if that feature has vertices; if not, the
    // result is 0.
    return !coords.IsEOF() && sameId(featureId(), coordId());
}

// Reads from the current vertex to the last one with the same identifier, so the cursor should be
// on the feature's first vertex, where the moves leave it. parts receives the number of vertices
// in each part, and its sum equals the size of x and y.
bool GeoDatabase::GetCoordinates(std::vector<double>& x, std::vector<double>& y, std::vector<unsigned>& parts)
{
    x.clear();
    y.clear();
    parts.clear();
    if (!coords.HasRecordset() || coords.IsEOF() || coords.IsBOF()) return false;
    const COleVariant mark = coords.GetBookmark();
    // Without a bookmark the cursor could not be put back, so nothing is read.
    if (mark.vt == VT_EMPTY) return false;
    const COleVariant id = coordId();
    long previous = 0;
    while (!coords.IsEOF() && sameId(coordId(), id)) {
        const long pos = VariantToLong(coords.GetFieldValue(posField.c_str()));
        // A gap in the positions starts a new part: 1, 2, 3, 5, 6 gives parts of 3 and 2.
        if (parts.empty() || pos != previous + 1) parts.push_back(0);
        previous = pos;
        x.push_back(VariantToDouble(coords.GetFieldValue(xField.c_str())));
        y.push_back(VariantToDouble(coords.GetFieldValue(yField.c_str())));
        ++parts.back();
        if (!coords.MoveNext()) break;
    }
    // Restores the place the moves rely on to stay in step with the feature.
    coords.SetBookmark(mark);
    return !x.empty();
}

int GeoDatabase::FindID(const COleVariant& id)
{
    // Only numbers, dates, currency and text can be searched for; an empty, null or other value
    // gives 0 before either cursor moves.
    switch (id.vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_UI1: case VT_DATE: case VT_CY: case VT_BSTR: break;
    default: return 0;
    }
    CString literal;
    if (!vortana::db::CriteriaLiteral(id, &literal)) return 0;
    const CString criteria = br(idField) + " = " + literal;
    // Both searches run even if the first finds nothing, and the result is 1 only when the feature
    // and a vertex of it are found.
    const BOOL a = features.Find(criteria, 0, 1);
    const BOOL b = coords.Find(criteria, 0, 1);
    return a && b;
}

}  // namespace qzorxcli
