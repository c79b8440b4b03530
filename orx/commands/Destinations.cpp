/*
 * Turns the conversion flow's calls into a shapefile or a native vector file set, each written
 * through its destination's own m_Writer. The shapefile side can also change the output's
 * dimension: InputOpened settles flags from the output mode, the input's shape code and the
 * attribute names, and PrepareFields and PrepareFeature act on those flags, so it has to run
 * before them. Accept and Create both derive the output type from OutputShapeType, so the check
 * and the creation agree. The file-set side keeps the input's shape type and instead derives a
 * coordinate resolution from the extent. Both refuse to create an output that shares a file with
 * the input.
 */
#include "Destinations.h"

#include <algorithm>

#include "AdoException.h"
#include "FileUtils.h"
#include "OrbalDatasetSource.h"
#include "ShapeFile.h"
#include "ShapeReader.h"

// Drops each column whose name matches an entry of names without regard to case, keeping the order
// of the rest. With announce, a text is sent for each dropped column; otherwise the removal is
// silent.
void RemoveFields(CArray<_ADO_FIELD>& fields, const std::vector<CString>& names, bool announce)
{
    // The index advances only past a kept column: after RemoveAt the next column has moved into
    // slot i and must be tested too.
    for (int i = 0; i < fields.GetSize();) {
        bool named = false;
        for (const CString& n : names) named = named || fields[i].strName.CompareNoCase(n) == 0;
        if (!named) {
            ++i;
            continue;
        }
        if (announce) {
            // The text is built before RemoveAt, while fields[i] is still the column being
            // dropped.
            CString text;
            text.Format("\nInvalid column name %s: column dropped from destination table.\n",
                        fields[i].strName.c_str());
            CCommandRun::Both(text);
        }
        fields.RemoveAt(i);
    }
}

namespace {

// Codes 11, 13 and 15 are listed here and in HasM, since those shapes carry both values; 9, 10 and
// 19 have Z only.
bool HasZ(int code)
{
    return code == 9 || code == 10 || code == 11 || code == 13 || code == 15 || code == 19;
}

bool HasM(int code)
{
    return code == 11 || code == 13 || code == 15 || code == 21 || code == 23 || code == 25;
}

// 0 point, 1 polyline, 2 polygon, -1 any other code.
int KindOf(int code)
{
    switch (code) {
    case 1: case 9: case 11: case 21: return 0;
    case 3: case 10: case 13: case 23: return 1;
    case 5: case 15: case 19: case 25: return 2;
    default: return -1;
    }
}

// A mode outside 0 to 4 counts as 0, which keeps the input's type; this also keeps the row index
// into OutputShapeType's table in bounds.
int NormalMode(int mode)
{
    return mode < 0 || mode > 4 ? 0 : mode;
}

// Plain average over the vertices, not weighted by segment length: 10, 20 and 60 give 30. An empty
// array gives 0 rather than a division by zero.
double Mean(const CArray<double>& v)
{
    if (v.GetSize() == 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < v.GetSize(); ++i) sum += v[i];
    return sum / v.GetSize();
}

}  // namespace

// --- shapefile ------------------------------------------------------------------------------

CShapefileDestination::CShapefileDestination(const char* path, bool databaseInput)
    : m_strPath(path ? path : ""), m_bDatabaseInput(databaseInput)
{
}

// Takes effect in PrepareFields, so it must be called before the flow builds the field list. It
// replaces the removal list as a whole.
void CShapefileDestination::DropDatabaseColumns()
{
    m_Removal = FieldRemoval::Silent;
    m_Removed = {"SHAPE_LENGTH", "SHAPE_AREA"};
}

// Rows are the mode, columns the kind from KindOf. Mode 3 with input code 13 gives kind 1, hence
// SHP_POLYLINE_M; mode 7 becomes 0 and returns the input type unchanged. A code KindOf doesn't
// know gives SHP_NULL in modes 1 to 4.
EnumShapeType CShapefileDestination::OutputShapeType(int mode, EnumShapeType input)
{
    mode = NormalMode(mode);
    if (mode == 0) return input;
    static const EnumShapeType table[5][3] = {
        {SHP_NULL, SHP_NULL, SHP_NULL},
        {SHP_POINT, SHP_POLYLINE, SHP_POLYGON},
        {SHP_POINT_Z, SHP_POLYLINE_Z, SHP_POLYGON_Z},
        {SHP_POINT_M, SHP_POLYLINE_M, SHP_POLYGON_M},
        {SHP_POINT_ZM, SHP_POLYLINE_ZM, SHP_POLYGON_ZM},
    };
    const int kind = KindOf(input);
    return kind < 0 ? SHP_NULL : table[mode][kind];
}

void CShapefileDestination::InputOpened(COrbalDatasetSource& reader)
{
    const int mode = NormalMode(m_nOutputMode);
    const int code = reader.GetShapeType();
    // Mean columns need 2D output, a column name and an input that has the value: with both names
    // set, code 11 gets both columns, code 9 only the Z one.
    m_bMeanZ = mode == SHAPE_OUTPUT_2D && !m_strAttributeZ.IsEmpty() && HasZ(code);
    m_bMeanM = mode == SHAPE_OUTPUT_2D && !m_strAttributeM.IsEmpty() && HasM(code);
    m_bRewriteZ = mode == SHAPE_OUTPUT_Z || mode == SHAPE_OUTPUT_ZM;
    m_bRewriteM = mode == SHAPE_OUTPUT_M || mode == SHAPE_OUTPUT_ZM;
    auto named = [&](const CString& name) {
        if (name.IsEmpty()) return false;
        CStringArray names;
        try {
            reader.GetFieldNames(names);
        } catch (const CAdoException&) {
            return false;  // a failing look-up finds nothing
        }
        for (int i = 0; i < names.GetSize(); ++i)
            if (names[i].CompareNoCase(name) == 0) return true;
        return false;
    };
    // The field names are looked up only when the mode rewrites that value. A name that isn't
    // found leaves the flag false, and PrepareFeature then writes zeros.
    m_bZFromAttribute = m_bRewriteZ && named(m_strAttributeZ);
    m_bMFromAttribute = m_bRewriteM && named(m_strAttributeM);
}

void CShapefileDestination::PrepareFields(CArray<_ADO_FIELD>& fields)
{
    // Removal comes first, so a mean column that shares its name with a removed one is still added
    // afterwards.
    if (m_Removal != FieldRemoval::None) RemoveFields(fields, m_Removed, m_Removal == FieldRemoval::Announced);
    // SHP2SHP's mean columns, when the mode asks for them and the input has
    // what they would hold.
    auto meanField = [&](const CString& name) {
        // An existing column of that name is kept with its own type, and PrepareFeature puts the
        // mean under that name.
        if (FindField(fields, name) >= 0) return;
        _ADO_FIELD f;
        f.strName = name;
        f.lType = adDouble;
        f.lSize = 0;
        f.lAttributes = adColNullable;
        fields.Add(f);
    };
    if (m_bMeanZ) meanField(m_strAttributeZ);
    if (m_bMeanM) meanField(m_strAttributeM);
}

bool CShapefileDestination::Accept(const ConversionSource& source)
{
    // SHP_NULL is a refusal only when a mode asked for a conversion, as with input code 8 in mode
    // 1; in mode 0 whatever type the input has goes through.
    return OutputShapeType(m_nOutputMode, source.shapeType) != SHP_NULL || NormalMode(m_nOutputMode) == 0;
}

bool CShapefileDestination::Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source)
{
    m_Source = source;
    // Writing over a member of the input would destroy what is being read.
    if (SameFileAmong(ShapefileMembers(m_strPath), source.members)) return false;
    const EnumShapeType type = OutputShapeType(m_nOutputMode, source.shapeType);
    if (m_Writer.BeginCreate(m_strPath, fields, type, source.xmin, source.ymin, source.xmax, source.ymax)) return true;
    // A field the set cannot hold is said by its name.
    if (!m_Writer.GetLastError().IsEmpty()) CCommandRun::Report((CString("\n") + m_Writer.GetLastError() + "\n").c_str());
    return false;
}

const char* CShapefileDestination::OpenFailureText() const
{
    return m_bDatabaseInput ? "\nError while opening destination file\n\n"
                            : "\nError while opening destination shapefile\n\n";
}

const char* CShapefileDestination::CloseFailureText() const
{
    return m_bDatabaseInput ? "\nError while closing destination file\n\n"
                            : "\nError while closing destination shapefile\n\n";
}

void CShapefileDestination::PrepareFeature(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map)
{
    if (m_bMeanZ) map.SetAt(m_strAttributeZ, COleVariant(Mean(reader.m_Z)));
    if (m_bMeanM) map.SetAt(m_strAttributeM, COleVariant(Mean(reader.m_M)));
    // Means are taken only in 2D mode and rewriting happens only in the others, so the means above
    // are never computed from rewritten values.
    if (!m_bRewriteZ && !m_bRewriteM) return;
    auto* shp = dynamic_cast<CShapeReader*>(&reader);
    auto rewrite = [&](CArray<double>& values, bool fromAttribute, const CString& name) {
        double value = 0.0;
        if (fromAttribute && shp) value = VariantToDouble(shp->CurrentFieldValue(name.c_str()));
        // One value per vertex, replacing what the input held: a feature with 5 vertices and
        // attribute value 12.5 gets five times 12.5. The value stays 0 without a matching
        // attribute, or when the reader isn't a CShapeReader.
        values.vec().assign(static_cast<size_t>(reader.m_X.GetSize()), value);
    };
    if (m_bRewriteZ) rewrite(reader.m_Z, m_bZFromAttribute, m_strAttributeZ);
    if (m_bRewriteM) rewrite(reader.m_M, m_bMFromAttribute, m_strAttributeM);
}

bool CShapefileDestination::Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map)
{
    // The count before the write tells a record that was stored despite a failure answer from one
    // that was not.
    const int before = m_Writer.GetRecordCount();
    if (m_Writer.WriteFeature(reader.m_PartSizes, reader.m_X, reader.m_Y, reader.m_Z, reader.m_M, map)) return true;
    // A value the field cannot hold is said with its field and record.
    if (!m_Writer.GetLastError().IsEmpty()) {
        CCommandRun::Report((CString("\n") + m_Writer.GetLastError() + "\n").c_str());
        return false;
    }
    // The record is in the set when only its index entry failed; the set
    // itself is then refused when it is closed.
    return m_Writer.GetRecordCount() > before;
}

bool CShapefileDestination::End()
{
    return m_Writer.EndCreate() != 0;
}

CString CShapefileDestination::ClosingText(long added) const
{
    CString text;
    text.Format("\nDone: n. %ld features added to shapefile.\n\n", added);
    return text;
}

// --- native vector file set ---------------------------------------------------------------

COrbalDestination::COrbalDestination(const char* path, bool databaseInput)
    : m_strPath(path ? path : ""), m_bDatabaseInput(databaseInput)
{
}

void COrbalDestination::DropDatabaseColumns()
{
    m_Removal = FieldRemoval::Silent;
    m_Removed = {"OrbalCounter", "SHAPE_LENGTH", "SHAPE_AREA"};
}

// Size of one coordinate step. Width 1000 and height 2000 give 5e-7, as 2000 is within 2130;
// height 3000 goes by the larger side and gives 1.5e-6. A zero extent gives 5e-10, so the step is
// never zero.
double COrbalDestination::Resolution(double width, double height)
{
    const double step = 5e-10;
    if (width > 0 && height <= 2.13 * width) return width * step;
    return std::max(std::max(width, height) * step, step);
}

void COrbalDestination::PrepareFields(CArray<_ADO_FIELD>& fields)
{
    if (m_Removal != FieldRemoval::None) RemoveFields(fields, m_Removed, m_Removal == FieldRemoval::Announced);
}

bool COrbalDestination::Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source)
{
    if (SameFileAmong(FileSetMembers(m_strPath), source.members)) return false;
    const double width = source.xmax - source.xmin;
    const double height = source.ymax - source.ymin;
    // The origin is the lower left corner of the extent left after the selection, and the shape
    // type is passed on unchanged.
    return m_Writer.BeginCreate(m_strPath, &fields, source.shapeType, source.xmin, source.ymin,
                                Resolution(width, height), width, height, 4) != 0;
}

const char* COrbalDestination::OpenFailureText() const
{
    return m_bDatabaseInput ? "\nError while opening destination file\n\n"
                            : "\nError while opening destination .orx file\n\n";
}

const char* COrbalDestination::CloseFailureText() const
{
    return m_bDatabaseInput ? "\nError while closing destination file\n\n"
                            : "\nError while closing destination .orx file\n\n";
}

bool COrbalDestination::Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map)
{
    // Unlike the shapefile's Write, a failure sends no text of its own and is simply answered with
    // false.
    return m_Writer.WriteFeature(reader.m_PartSizes, reader.m_X, reader.m_Y, reader.m_Z, reader.m_M, map) != 0;
}

bool COrbalDestination::End()
{
    return m_Writer.EndCreate() != 0;
}

CString COrbalDestination::ClosingText(long added) const
{
    CString text;
    text.Format("\nDone: n. %ld features added to .orx file.\n\n", added);
    return text;
}
