/*
 * Writes a feature class as input for Oracle SQL*Loader: a SQL script, a control file and a data
 * file. BeginCreate or BeginAppend fixes the columns, opens the files and writes the control file;
 * AddFeature then appends one record per feature, and End completes the script and closes
 * everything. The column arrays filled at the start set the field order of both control and data
 * file, so the two must be written from the same arrays. Each feature also widens a bounding box,
 * which End stores in the spatial metadata together with the tolerance.
 */
#include "OracleSDOLoader.h"

#include <cctype>
#include <cstring>

#include "AdoException.h"
#include "Connection.h"
#include "FileUtils.h"
#include "GeoPredicates.h"
#include "OrbalDatasetGuard.h"
#include "OracleSDOUtility.h"

namespace {

// Used by BeginCreate when the caller gives no positive tolerance; BeginAppend takes the one
// stored with the class.
constexpr double kDefaultTolerance = 5e-6;

// A name that goes into the script and control file as it is: a plain
// identifier, so nothing in it can end the statement it stands in.
bool IsPlainName(const char* name)
{
    // Null and empty names fail here too, since the terminator is not a letter. The casts to
    // unsigned char are needed because the ctype functions are undefined for negative values.
    if (!name || !std::isalpha(static_cast<unsigned char>(*name))) return false;
    size_t n = 0;
    for (const char* p = name; *p; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '$' && c != '#') return false;
    }
    // "ROADS_1" passes; "1ROADS", "MY ROADS" and a name of 31 characters do not.
    return n <= 30;
}

void CopyCut(char* target, size_t size, const char* text)
{
    // Cuts the text to size - 1 characters and ends it with a null. The size must be that of the
    // array itself, so callers pass sizeof of an array member.
    std::snprintf(target, size, "%s", text ? text : "");
}

// The 2-D form a shape type is written in: Z and M values are not stored.
int BaseShape(int shapeType)
{
    // The result selects the writer in WriteFeature: 15, for example, becomes 5 and is written as
    // a polygon. BeginCreate refuses a type that gives 0.
    switch (shapeType) {
        case 1: case 9: case 11: case 21: return 1;
        case 8: case 18: case 20: case 28: return 8;
        case 3: case 10: case 13: case 23: return 3;
        case 5: case 15: case 19: case 25: return 5;
        default: return 0;
    }
}

}  // namespace

// Close doubles as the initialiser. It tests the three file pointers, so they have to be null
// before this body runs.
COracleSDOLoader::COracleSDOLoader() { Close(); }

// Without End the files are closed as they stand, and the script then lacks its metadata INSERT
// and COMMIT.
COracleSDOLoader::~COracleSDOLoader() { Close(); }

void COracleSDOLoader::Close()
{
    // A null pointer is skipped, so Close can run repeatedly and after an OpenFiles that opened
    // only some of the files.
    for (FILE** f : {&m_script, &m_control, &m_data}) {
        if (*f) std::fclose(*f);
        *f = nullptr;
    }
    m_open = 0;
    m_table.Empty();
    m_geometryColumn.Empty();
    m_tolerance = kDefaultTolerance;
    // An inverted box, minimum above maximum: the first feature with coordinates between -1e10 and
    // 1e10 replaces all four values.
    m_xmin = m_ymin = 1e10;
    m_xmax = m_ymax = -1e10;
    m_featureType = FEATURE_NONE;
    m_shapeType = SHP_NULL;
    m_baseShape = 0;
    m_nextObjectId = 1;
    m_decimalComma = 0;
    m_featureCount = 0;
    for (CString* s : {&m_scriptPath, &m_controlPath, &m_dataPath, &m_badPath, &m_logPath, &m_discardPath}) s->Empty();
    m_sourceNames.RemoveAll();
    m_names.RemoveAll();
    m_definitions.RemoveAll();
    m_types.RemoveAll();
    m_sizes.RemoveAll();
    m_precisions.RemoveAll();
    m_scales.RemoveAll();
    m_notifier = nullptr;
}

void COracleSDOLoader::Throw(const char* message, const char* source, const char* description)
{
    // Closes first, so that the caller who catches the exception finds the object reset. Close
    // empties the string members, so the three texts must not point into them; the calls here pass
    // literals.
    Close();
    CAdoException e;
    e.m_time = COleDateTime::GetCurrentTime();
    CopyCut(e.m_szMessage, sizeof e.m_szMessage, message);
    CopyCut(e.m_szSource, sizeof e.m_szSource, source);
    CopyCut(e.m_szDescription, sizeof e.m_szDescription, description);
    throw e;
}

bool COracleSDOLoader::OpenFiles(const char* path)
{
    // The six names differ only in their extension. Three files are opened here, and "w" empties
    // an existing one; the bad and discard paths are only named in the control file. On false some
    // files may be open, and the caller has to call Close.
    m_scriptPath = ReplaceFileExtension(path, ".sql");
    m_controlPath = ReplaceFileExtension(path, ".ctl");
    m_dataPath = ReplaceFileExtension(path, ".dat");
    m_badPath = ReplaceFileExtension(path, ".bad");
    m_logPath = ReplaceFileExtension(path, ".log");
    m_discardPath = ReplaceFileExtension(path, ".dsc");
    m_script = std::fopen(m_scriptPath, "w");
    m_control = std::fopen(m_controlPath, "w");
    m_data = std::fopen(m_dataPath, "w");
    return m_script && m_control && m_data;
}

void COracleSDOLoader::WriteControlHeader(const char* loadMode)
{
    // Values holding the separator or a quote are enclosed in quotes.
    std::fprintf(m_control,
                 "LOAD DATA \n INFILE \"%s\"\n BADFILE \"%s\"\n DISCARDFILE \"%s\"\n %s\n CONTINUEIF NEXT(1:1) = "
                 "'#'\n INTO TABLE %s\n FIELDS TERMINATED BY '|' OPTIONALLY ENCLOSED BY '\"'\n TRAILING NULLCOLS (\n",
                 m_dataPath.c_str(), m_badPath.c_str(), m_discardPath.c_str(), loadMode, m_table.c_str());
    std::fprintf(m_control, "   OBJECTID INTEGER EXTERNAL,\n");
    for (int i = 0; i < m_names.GetSize(); ++i) {
        // A text value of blanks only is loaded as NULL.
        if (m_types[i] == "VARCHAR2")
            std::fprintf(m_control, "   %s  NULLIF %s = BLANKS,\n", m_names[i].c_str(), m_names[i].c_str());
        else
            std::fprintf(m_control, "   %s,\n", m_names[i].c_str());
    }
}

int COracleSDOLoader::BeginCreate(CGeoDatabaseConnectInfo& info, const char* path, int decimalComma,
                                  const char* featureClass, CArray<_ADO_FIELD>& fields, EnumShapeType shapeType,
                                  double tolerance, const char* geometryColumn)
{
    // Outcomes differ: an existing feature class throws, while an unreachable database, an
    // unsupported shape type, a name that is not plain or a file that cannot be opened gives 0
    // with the loader closed.
    Close();
    if (!COracleSDOUtility::ExistGeoDatabase(info)) return 0;
    if (COracleSDOUtility::ExistFeatureClass(info, featureClass))
        Throw("Cannot create FeatureClass", "COracleSDOLoader::BeginCreate", "Feature already exists in database");

    m_baseShape = BaseShape(shapeType);
    switch (m_baseShape) {
        case 1: case 8: m_featureType = FEATURE_POINT; break;
        case 3: m_featureType = FEATURE_LINE; break;
        case 5: m_featureType = FEATURE_POLYGON; break;
        default: Close(); return 0;
    }
    m_shapeType = shapeType;

    m_decimalComma = decimalComma;
    m_table = featureClass;
    m_table.MakeUpper();
    // Needed before CollectFieldsInfo, which renames a field that has the same name as the
    // geometry column.
    m_geometryColumn = geometryColumn;
    m_geometryColumn.MakeUpper();
    CollectFieldsInfo(fields);

    // Every name stands unquoted in the script and the control file.
    bool plain = IsPlainName(m_table) && IsPlainName(m_geometryColumn);
    for (int i = 0; plain && i < m_names.GetSize(); ++i) plain = IsPlainName(m_names[i]);
    if (!plain) {
        CString text;
        text.Format("COracleSDOLoader::BeginCreate: %s: a table, geometry or field name is not a plain name",
                    m_table.c_str());
        orbal_detail::LogReason(text);
        Close();
        return 0;
    }
    if (tolerance > 0) m_tolerance = tolerance;

    if (!OpenFiles(path)) {
        Close();
        return 0;
    }
    m_open = 1;
    m_nextObjectId = 1;

    // The feature class check above has already passed, so a table found here is one that
    // ExistFeatureClass does not count. The script drops it with its rows; the statement is only
    // written here and takes effect when the script is run.
    if (COracleSDOUtility::ExistTable(info, featureClass)) std::fprintf(m_script, "DROP TABLE %s;\n\n", m_table.c_str());
    std::fprintf(m_script, "CREATE TABLE %s (\n", m_table.c_str());
    std::fprintf(m_script, "  OBJECTID NUMBER(12,0),\n");
    for (int i = 0; i < m_definitions.GetSize(); ++i) std::fprintf(m_script, "  %s,\n", m_definitions[i].c_str());
    std::fprintf(m_script, "  %s MDSYS.SDO_GEOMETRY);\n\n", m_geometryColumn.c_str());
    std::fprintf(m_script, "ALTER TABLE %s\n   add constraint %s_PK primary key (OBJECTID);\n\n", m_table.c_str(),
                 m_table.c_str());
    // Removes an older metadata row for the same table and column, so that the INSERT written by
    // End does not add a second one.
    std::fprintf(m_script, "DELETE FROM USER_SDO_GEOM_METADATA \n    WHERE TABLE_NAME = '%s' AND COLUMN_NAME = '%s' ;\n\n",
                 m_table.c_str(), m_geometryColumn.c_str());

    WriteControlHeader("TRUNCATE");
    // The two layouts have to match what the writers put in the data file: WriteFeaturePoint gives
    // a type and two coordinates, the other writers a type and two arrays, each closed by "|/".
    if (m_baseShape == 1)
        std::fprintf(m_control,
                     "   %s COLUMN OBJECT \n   (\n     SDO_GTYPE INTEGER EXTERNAL, \n     SDO_POINT COLUMN OBJECT \n"
                     "       (X FLOAT EXTERNAL, \n        Y FLOAT EXTERNAL) \n   )\n)\n",
                     m_geometryColumn.c_str());
    else
        std::fprintf(m_control,
                     "  %s COLUMN OBJECT \n   (\n     SDO_GTYPE       INTEGER EXTERNAL, \n     SDO_ELEM_INFO   VARRAY "
                     "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL), \n     SDO_ORDINATES   VARRAY "
                     "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL) \n   )\n)\n",
                     m_geometryColumn.c_str());
    return 1;
}

void COracleSDOLoader::CollectFieldsInfo(CArray<_ADO_FIELD>& fields)
{
    CStringArray names;
    for (int i = 0; i < fields.GetSize(); ++i) names.Add(fields[i].strName);
    // Makes the names distinct by adding underscores to later ones. Three fields named A become A,
    // A_ and A__: the first pass changes both later names to A_, the second pass finds those two
    // equal and extends the last one.
    for (int i = 0; i < names.GetSize(); ++i) {
        for (int j = i + 1; j < names.GetSize(); ++j)
            if (names[j] == names[i]) names[j] += "_";
        // OBJECTID and the geometry column are written by the loader itself, so a field of that
        // name has to give way, for example as OBJECTID_.
        if (names[i].CompareNoCase("OBJECTID") == 0 || names[i].CompareNoCase(m_geometryColumn) == 0) names[i] += "_";
    }
    for (int i = 0; i < fields.GetSize(); ++i) {
        const long type = fields[i].lType;
        CString oracleType, definition;
        int precision = 0, size = 0;
        // Maps the field type to a column definition: type 3 named POP gives "POP NUMBER(12,0)",
        // type 200 named CITY with size 40 gives "CITY VARCHAR2(40)".
        switch (type) {
            case 2: case 16: case 17: case 18:
                oracleType = "NUMBER";
                precision = 5;
                definition.Format("%s %s(%ld,%ld)", names[i].c_str(), oracleType.c_str(), 5L, 0L);
                break;
            case 3: case 19: case 20: case 21:
                oracleType = "NUMBER";
                precision = 12;
                definition.Format("%s %s(%ld,%ld)", names[i].c_str(), oracleType.c_str(), 12L, 0L);
                break;
            case 4: case 5: case 14: case 131: case 139:
                oracleType = "NUMBER";
                definition.Format("%s %s", names[i].c_str(), oracleType.c_str());
                break;
            case 7: case 133: case 134: case 135:
                oracleType = "DATE";
                definition.Format("%s %s", names[i].c_str(), oracleType.c_str());
                break;
            case 8: case 129: case 130: case 200: case 201: case 202: case 203:
                oracleType = "VARCHAR2";
                size = static_cast<int>(fields[i].lSize);
                definition.Format("%s %s(%ld)", names[i].c_str(), oracleType.c_str(), fields[i].lSize);
                break;
            default:
                // Nothing is added to any of the arrays, so they stay in step, and
                // ConvertMap2Attribs finds no column for the field's values.
                continue;  // a type the table cannot hold stays out
        }
        // Seven parallel arrays, one entry per column. The source name is what attributes are
        // looked up by; m_names holds the column name, which may carry underscores.
        m_sourceNames.Add(fields[i].strName);
        m_names.Add(names[i]);
        m_definitions.Add(definition);
        m_types.Add(oracleType);
        m_sizes.Add(size);
        m_precisions.Add(precision);
        m_scales.Add(0);
    }
}

int COracleSDOLoader::BeginAppend(CGeoDatabaseConnectInfo& info, const char* path, int decimalComma,
                                  const char* featureClass)
{
    static const char* kSource = "COracleSDOLoader::BeginAppend";
    // Failures throw, except that files which cannot be opened give 0. The files are opened after
    // the class has been read completely, so an earlier failure leaves existing files at this path
    // untouched.
    Close();
    if (!COracleSDOUtility::ExistGeoDatabase(info))
        Throw("Cannot connect to Oracle", kSource, "Data source doesn't exist or wrong userid/password");
    // The name stands unquoted in the control file and the script.
    if (!IsPlainName(featureClass) || !COracleSDOUtility::ExistFeatureClass(info, featureClass))
        Throw("Cannot append data to Feature Class", kSource, "FeatureClass soesn't exist in Oracle database");

    Connection connection;
    connection.Connect(info.m_ORADataSource, info.m_ORAUserID, info.m_ORAPassword);
    if (!connection.IsConnected())
        Throw("Cannot connect to Oracle", kSource, "Data source doesn't exist or wrong userid/password");
    m_decimalComma = decimalComma;
    m_table = featureClass;

    CStringArray names, types;
    CArray<int> sizes, precisions, scales;
    if (!COracleSDOUtility::OCIReadFeatureClassGetAttributeNames(&connection, m_table, names, &types, nullptr, &sizes,
                                                                 &precisions, &scales))
        Throw("Cannot read column names", kSource, "Unable to read column names for destination FeatureClass");
    // OBJECTID has to be numeric because the loader numbers the new rows itself. It stays out of
    // the arrays since WriteControlHeader and WriteFeature write it separately, ahead of the other
    // columns.
    int key = -1;
    for (int i = 0; i < names.GetSize() && key < 0; ++i)
        if (names[i].CompareNoCase("OBJECTID") == 0 && types[i] == "NUMBER") key = i;
    if (key < 0) Throw("Column OBJECTID not found", kSource, "Destination FeatureClass doesn't have column OBJECTID");
    for (int i = 0; i < names.GetSize(); ++i) {
        if (i == key) continue;
        m_sourceNames.Add(names[i]);
        m_names.Add(names[i]);
        // No CREATE TABLE is written when appending; the empty entry only keeps the arrays the
        // same length.
        m_definitions.Add("");
        m_types.Add(types[i]);
        m_sizes.Add(sizes[i]);
        m_precisions.Add(precisions[i]);
        m_scales.Add(scales[i]);
    }

    if (!COracleSDOUtility::OCIReadFeatureClassShapeField(&connection, m_table, m_geometryColumn) ||
        m_geometryColumn.IsEmpty())
        Throw("Cannot read geometric field name", kSource,
              "Destination FeatureClass doesn't have geometric field in metadata table");
    EnumShapeType type = SHP_NULL;
    if (!COracleSDOUtility::OCIReadFeatureClassShapeType(&connection, m_table, &type))
        Throw("Cannot read geometric field type", kSource,
              "Unable to read geometric field type from destination FeatureClass");
    switch (type) {
        case SHP_POINT: case SHP_MULTIPOINT: m_featureType = FEATURE_POINT; break;
        case SHP_POLYLINE: m_featureType = FEATURE_LINE; break;
        case SHP_POLYGON: m_featureType = FEATURE_POLYGON; break;
        default: Throw("Invalid feature type", kSource, "Invalid feature type");
    }
    m_shapeType = type;
    // The enum value is used directly, so the four types accepted above must have the values 1, 8,
    // 3 and 5 that WriteFeature switches on.
    m_baseShape = type;
    // The box starts from the stored extents, and new features can only widen it. That matters
    // because the script deletes the old metadata row and End writes the merged box in its place.
    if (!COracleSDOUtility::OCIReadFeatureClassExtents(&connection, m_table, &m_xmin, &m_ymin, &m_xmax, &m_ymax))
        Throw("Cannot read FeatureClass extents", kSource, "Cannot read FeatureClass extents");
    CArray<CSDODimElement> dimensions;
    if (!COracleSDOUtility::OCIReadFeatureClassDimension(&connection, m_table, dimensions) || dimensions.GetSize() == 0)
        Throw("Cannot read FeatureClass geometric tolerance", kSource, "Cannot read FeatureClass geometric tolerance");
    // One tolerance is kept, that of the first dimension, and End writes it for both X and Y.
    m_tolerance = dimensions[0].m_tolerance;

    if (!OpenFiles(path)) {
        Close();
        return 0;
    }
    m_open = 1;
    CString sql;
    sql.Format("SELECT max(OBJECTID) FROM %s", m_table.c_str());
    // Numbering goes on after the highest key: with a maximum of 41 the first new row gets 42.
    // Rows added to the table by others between this query and the load are not taken into
    // account.
    m_nextObjectId = COracleSDOUtility::OCIReadInteger(&connection, sql, 1) + 1L;

    std::fprintf(m_script, "DELETE FROM USER_SDO_GEOM_METADATA \n    WHERE TABLE_NAME = '%s' AND COLUMN_NAME = '%s' ;\n\n",
                 m_table.c_str(), m_geometryColumn.c_str());
    // APPEND keeps the rows already in the table, where the TRUNCATE of BeginCreate empties it
    // before loading.
    WriteControlHeader("APPEND");
    if (m_baseShape == 1)
        std::fprintf(m_control,
                     "    %s COLUMN OBJECT \n   (\n     SDO_GTYPE       INTEGER EXTERNAL, \n     SDO_POINT COLUMN OBJECT "
                     "\n       (X FLOAT EXTERNAL, \n        Y FLOAT EXTERNAL) \n   )\n)\n",
                     m_geometryColumn.c_str());
    else
        std::fprintf(m_control,
                     "   %s COLUMN OBJECT \n   (\n     SDO_GTYPE       INTEGER EXTERNAL, \n     SDO_ELEM_INFO   VARRAY "
                     "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL), \n     SDO_ORDINATES   VARRAY "
                     "TERMINATED BY '|/' \n       (X            FLOAT EXTERNAL) \n   )\n)\n",
                     m_geometryColumn.c_str());
    connection.Disconnect();
    return 1;
}

void COracleSDOLoader::ConvertMap2Attribs(CMap<CString, COleVariant>& attributes, CArray<COleVariant>& values)
{
    values.RemoveAll();
    // One slot per column, in column order. A column without an attribute stays VT_EMPTY and is
    // written as an empty field; an attribute without a column is dropped.
    values.SetSize(m_names.GetSize());
    for (auto& [name, value] : attributes)
        for (int i = 0; i < m_sourceNames.GetSize(); ++i)
            if (m_sourceNames[i].CompareNoCase(name) == 0) values[i] = value;
}

int COracleSDOLoader::AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>&,
                                 CArray<double>&, CMap<CString, COleVariant>& attributes)
{
    // Checks the values before anything is written, so a refused feature leaves no partial record
    // and uses up no OBJECTID.
    if (!m_open) return 0;
    CArray<COleVariant> values;
    ConvertMap2Attribs(attributes, values);
    // A line break would split the record; such a feature is refused whole.
    for (int i = 0; i < values.GetSize(); ++i) {
        if (values[i].vt == VT_EMPTY) continue;
        const CString text = VariantToString(values[i]);
        if (text.FindOneOf("\r\n") >= 0) {
            CString line;
            line.Format("COracleSDOLoader::AddFeature: %s: feature %ld, field %s: a value holding a line break "
                        "cannot be loaded",
                        m_table.c_str(), m_featureCount + 1, m_names[i].c_str());
            orbal_detail::LogReason(line);
            // Refused features are counted too, so the number in the log is the feature's position
            // among those given to AddFeature: if the second of three is refused, the third is
            // still number 3.
            ++m_featureCount;
            return 0;
        }
    }
    ++m_featureCount;
    return WriteFeature(parts, X, Y, values);
}

CString COracleSDOLoader::Number(const char* text) const
{
    CString s = text;
    // With the decimal comma set, "12.5" becomes "12,5". This cannot be mistaken for a separator,
    // because fields are split by '|'.
    if (m_decimalComma) s.Replace(".", ",");
    return s;
}

void COracleSDOLoader::WriteAttribs(CArray<COleVariant>& values)
{
    for (int i = 0; i < m_names.GetSize(); ++i) {
        // An empty value leaves just the separator, so the fields after it keep their places.
        CString text = values[i].vt == VT_EMPTY ? CString() : VariantToString(values[i]);
        if (m_types[i] == "NUMBER") text = Number(text);
        // The inner quotes are doubled before the outer ones are added; the other way round the
        // enclosing quotes would be doubled as well. The value a|b"c is written as "a|b""c" and
        // then the separator.
        if (text.FindOneOf("|\"") >= 0) {
            text.Replace("\"", "\"\"");
            text = "\"" + text + "\"";
        }
        std::fprintf(m_data, "%s|", text.c_str());
    }
    // Ends the first line of the record. The geometry follows on lines that start with '#', which
    // SQL*Loader joins to this one.
    std::fputc('\n', m_data);
}

CString COracleSDOLoader::CoordinateString(double x, double y) const
{
    CString s;
    // Twenty digits are more than the 17 a double needs to be read back unchanged. The pair 0.5
    // and 2 gives "0.5|2|", or "0,5|2|" with the decimal comma; the closing separator is part of
    // the format the writers build on.
    s.Format("%.20G|%.20G|", x, y);
    return Number(s);
}

int COracleSDOLoader::WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                   CArray<COleVariant>& values)
{
    // Returns before the id is taken, so a feature without vertices leaves no gap in the
    // numbering.
    if (X.GetSize() == 0 || Y.GetSize() == 0) return 0;
    // A record must not begin with '#', or it would be joined to the one before it.
    std::fprintf(m_data, " %ld|", m_nextObjectId++);
    WriteAttribs(values);
    switch (m_baseShape) {
        case 1: WritePoint(X, Y); break;
        case 8: WriteFeatureMultiPoint(X, Y); break;
        case 3: WritePolyline(parts, X, Y); break;
        case 5: WritePolygon(parts, X, Y); break;
        default: return 0;
    }
    return 1;
}

void COracleSDOLoader::WritePoint(CArray<double>& X, CArray<double>& Y)
{
    WriteFeaturePoint(X, Y);
    // Only the first vertex is written, so the feature's box is that single point.
    m_fxmin = m_fxmax = X[0];
    m_fymin = m_fymax = Y[0];
    AggiornaExtentTema();
}

void COracleSDOLoader::WriteFeaturePoint(CArray<double>& X, CArray<double>& Y)
{
    // 2001 is the SDO_GTYPE of a two-dimensional point. The point (10.5, 45) gives "#
    // 2001|10.5|45|".
    std::fprintf(m_data, "# 2001|%s\n", CoordinateString(X[0], Y[0]).c_str());
}

void COracleSDOLoader::WriteVertices(const CArray<double>& X, const CArray<double>& Y, const std::vector<int>& order)
{
    // Writes two vertices per line and starts each further line with '#'. The caller has already
    // written the '#' of the first line. Vertices (1,2), (3,4), (5,6) give "1|2|3|4|" and then
    // "#5|6|/".
    const size_t n = order.size();
    for (size_t k = 0; k < n; ++k) {
        std::fputs(CoordinateString(X[order[k]], Y[order[k]]).c_str(), m_data);
        // The second condition prevents a break after the last vertex, which would put the closing
        // slash on a line of its own.
        if (k % 2 == 1 && k + 1 < n) std::fputs("\n#", m_data);
    }
    // The last coordinate ends in '|', so this slash completes the "|/" that closes the ordinate
    // array in the control file.
    std::fputs("/\n", m_data);
}

void COracleSDOLoader::WriteFeatureMultiPoint(CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    // One element describes all the points: offset 1, type 1 and the number of points. Four points
    // give "# 2005|1|1|4|/".
    std::fprintf(m_data, "# 2005|1|1|%ld|/\n#", static_cast<long>(n));
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    WriteVertices(X, Y, order);
    CalcolaExtent(X, Y);
}

void COracleSDOLoader::WritePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    WriteFeaturePolyline(parts, X, Y);
    CalcolaExtent(X, Y);
}

void COracleSDOLoader::WriteFeaturePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    std::fputs("# 2002|", m_data);
    long before = 0;
    for (int p = 0; p < parts.GetSize(); ++p) {
        // Offsets in SDO_ELEM_INFO count ordinates from 1, two per vertex. Parts of 3 and 2
        // vertices give "1|2|1|7|2|1|": the second part starts after six ordinates. The part sizes
        // have to add up to the vertex count, since the vertices are written without regard to
        // parts.
        std::fprintf(m_data, "%ld|2|1|", 2 * before + 1);
        before += parts[p];
    }
    std::fputs("/\n#", m_data);
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    WriteVertices(X, Y, order);
}

void COracleSDOLoader::WritePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    WriteFeaturePolygon(parts, X, Y);
    CalcolaExtent(X, Y);
}

void COracleSDOLoader::WriteFeaturePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    // Rings are classified in a pass of their own, because the geometry type written first depends
    // on how many exterior rings there are.
    std::vector<int> types;
    int outer = 0, start = 0;
    for (int p = 0; p < parts.GetSize(); ++p) {
        // A ring is cut to the vertices that remain, so part sizes that add up to too much do not
        // read past the arrays.
        const int count = std::min(static_cast<int>(parts[p]), n - start);
        const double area = count > 0 ? vortana::geo::RingArea(X.GetData() + start, Y.GetData() + start, count) : 0;
        // A positive area marks an exterior ring (1003); any other ring, also one without area,
        // becomes an interior one (2003). This 2003 is an element type, unlike the 2003 below,
        // which is the geometry type of a single polygon.
        types.push_back(area > 0 ? 1003 : 2003);
        if (area > 0) ++outer;
        start += std::max(count, 0);
    }
    std::fprintf(m_data, "# %s|", outer > 1 ? "2007" : "2003");
    std::vector<int> order;
    start = 0;
    for (int p = 0; p < parts.GetSize(); ++p) {
        const int count = std::min(static_cast<int>(parts[p]), n - start);
        std::fprintf(m_data, "%ld|%ld|1|", 2L * start + 1, static_cast<long>(types[static_cast<size_t>(p)]));
        // Writes the ring back to front and so reverses its direction. Oracle Spatial expects
        // exterior rings counterclockwise and interior ones clockwise, so the input has to run the
        // opposite way. Rings of 5 and 4 vertices get the offsets 1 and 11 and the order 4 to 0,
        // then 8 to 5.
        for (int i = start + count - 1; i >= start; --i) order.push_back(i);
        start += std::max(count, 0);
    }
    std::fputs("/\n#", m_data);
    WriteVertices(X, Y, order);
}

void COracleSDOLoader::CalcolaExtent(CArray<double>& X, CArray<double>& Y)
{
    // Starts from an inverted box, so the first vertex sets all four sides and no side keeps a
    // value from the previous feature.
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

void COracleSDOLoader::AggiornaExtentTema()
{
    // Merges the current feature's box into the box of the whole class, so m_fxmin and its three
    // companions must be set before the call.
    m_xmin = std::min(m_xmin, m_fxmin);
    m_ymin = std::min(m_ymin, m_fymin);
    m_xmax = std::max(m_xmax, m_fxmax);
    m_ymax = std::max(m_ymax, m_fymax);
}

int COracleSDOLoader::End()
{
    if (!m_open) return 0;
    // The numbers are SQL literals here, so the decimal comma setting is not applied to them. The
    // row takes the place of the one deleted at the top of the script, and COMMIT makes both
    // changes permanent.
    std::fprintf(m_script,
                 "INSERT INTO USER_SDO_GEOM_METADATA (TABLE_NAME, COLUMN_NAME, DIMINFO) \n  VALUES ('%s', '%s', \n"
                 "    MDSYS.SDO_DIM_ARRAY \n      (MDSYS.SDO_DIM_ELEMENT('X', %.15G, %.15G, %.30G), \n"
                 "       MDSYS.SDO_DIM_ELEMENT('Y', %.15G, %.15G, %.30G)  \n      ) \n     ); \nCOMMIT; \n",
                 m_table.c_str(), m_geometryColumn.c_str(), m_xmin, m_xmax, m_tolerance, m_ymin, m_ymax, m_tolerance);
    // A file that could not be written completely is no load to run.
    bool written = true;
    for (FILE** f : {&m_script, &m_control, &m_data}) {
        // Both tests are needed: ferror reports a write that failed earlier, fclose one that fails
        // while the last buffered data goes out. The call stands before "&& written" so that each
        // file is closed even after a failure.
        written = std::ferror(*f) == 0 && written;
        written = std::fclose(*f) == 0 && written;
        *f = nullptr;
    }
    // The pointers are null by now, so this only resets the members for the next Begin call.
    Close();
    return written ? 1 : 0;
}
