// The attribute side of the fast shapefile reader: field descriptions,
// values with the per-field cache, distinct values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DateTime.h"
#include "FileUtils.h"
#include "ShapeFile.h"
#include "ShapeReaderFast.h"

namespace {

// Compares byte by byte in lower case; when one text is the start of the other, the shorter comes
// first, so "ab" precedes "ABC". The casts to unsigned char matter because tolower is undefined
// for negative values other than EOF, which bytes above 127 become where char is signed.
int CompareNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Ascending ignoring case; texts equal but for case by their bytes.
bool TextBefore(const std::string& a, const std::string& b)
{
    const int c = CompareNoCase(a, b);
    // std::sort is not stable, so without the byte comparison the order of "Road" and "road" would
    // be unspecified.
    return c != 0 ? c < 0 : a < b;
}

// Copies the field's full width, padding included, out of the table's record buffer. The text
// belongs to whichever record was loaded last, so a successful PositionAttributes must come first.
// fieldNumber counts from 1, as fld_des does.
std::string FieldText(const dbf_file* table, int fieldNumber)
{
    const dbf_field* d = table->fld_des[fieldNumber];
    return std::string(table->record + d->offset, static_cast<size_t>(d->width));
}

// Leading blanks are skipped and parsing stops at the first character that does not fit, so a
// blank field gives 0 rather than an error.
double ParseNumber(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// The field's text as a whole number when it is written as one (blanks
// around, an optional sign, digits only) and fits 64 bits.
bool ParseWhole(const std::string& text, int64_t& out)
{
    size_t a = text.find_first_not_of(' ');
    size_t b = text.find_last_not_of(' ');
    // A field of blanks only is not a whole number; the caller then decides what it stands for.
    if (a == std::string::npos) return false;
    const char* p = text.data() + a;
    const char* end = text.data() + b + 1;
    // from_chars takes a minus sign but not a plus, so the plus is stepped over by hand.
    if (*p == '+') ++p;
    const auto r = std::from_chars(p, end, out);
    // Both tests are needed: ec rejects numbers past 64 bits, and ptr rejects text where parsing
    // stopped early, such as "12.5", which would otherwise pass as 12.
    return r.ec == std::errc() && r.ptr == end;
}

// Builds the format first: two decimals give "%.2lf", and 3.14159 then becomes "3.14".
CString Decimals(double v, int decimals)
{
    CString format, text;
    format.Format("%%.%dlf", decimals);
    text.Format(format.c_str(), v);
    return text;
}

// Removes the padding of fixed-width texts. Leading blanks are kept, and a field of blanks only
// becomes empty.
std::string RightTrimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Shared results of the two GetFieldValue forms.
thread_local COleVariant g_valueByName = COleVariant(int32_t(-1));
// Separate from the by-name result, so that a reference from one form survives a call of the
// other.
thread_local COleVariant g_valueByIndex = COleVariant(int32_t(-1));

}  // namespace

// Turns the zero-based index used by this class into the library's one-based one. Bad indexes give
// nullptr, so the -1 of FindFieldIndex may be passed straight in.
const dbf_field* CShapeReaderFast::Field(int index) const
{
    if (!m_pTable || index < 0 || index >= m_pTable->fields) return nullptr;
    return m_pTable->fld_des[index + 1];
}

// Opens the table alone, without touching the ".shp" or ".shx". The code page is settled first,
// and only its failure sets m_strOpenError; a failing DBFOPEN just returns false.
bool CShapeReaderFast::OpenTable(const char* dbfPath)
{
    const auto native = ShapeNativePath(dbfPath);
    m_Table = dbf_file();
    std::string why;
    if (!CodePageOfTable(native.string(), &m_Page, &why)) {
        m_strOpenError = why;
        return false;
    }
    m_pTable = DBFOPEN(&m_Table, native.c_str(), "");
    if (!m_pTable) return false;
    // Must follow DBFOPEN, which supplies the header and record lengths needed to find the rows.
    m_Deleted.Read(native.string(), m_pTable->header_length, m_pTable->record_length);
    // The library keeps decimals of "N" fields only; "F" fields carry them too.
    m_Decimals.assign(static_cast<size_t>(m_pTable->fields), 0);
    // In a ".dbf" the field descriptors follow a 32-byte header, 32 bytes each, with the decimal
    // count at byte 17. For the second field (i = 1) that is byte 49 of this buffer, byte 81 of
    // the file.
    std::vector<unsigned char> descriptors(static_cast<size_t>(m_pTable->fields) * 32);
    if (std::FILE* f = std::fopen(native.c_str(), "rb")) {
        if (std::fseek(f, 32, SEEK_SET) != 0 || std::fread(descriptors.data(), 1, descriptors.size(), f) != descriptors.size())
            descriptors.assign(descriptors.size(), 0);
        std::fclose(f);
    }
    for (int i = 0; i < m_pTable->fields; ++i) {
        const dbf_field* d = m_pTable->fld_des[i + 1];
        m_Decimals[static_cast<size_t>(i)] = d->type == 'F' ? descriptors[static_cast<size_t>(i) * 32 + 17] : d->dec_pos;
    }
    return true;
}

// With record 2 deleted, record 3 is live row 2. When no record is deleted both numberings agree
// and the look-up is skipped.
long CShapeReaderFast::GetLiveRowOfRecord(int recordNumber) const
{
    return m_Deleted.Any() ? static_cast<long>(m_Deleted.RowOfRecord(recordNumber)) : recordNumber;
}

// Zero decimals is what sends a numeric field down the whole-number paths of ValueForm, TextForm
// and GetFieldType. An index out of range also gives 0.
int CShapeReaderFast::FieldDecimals(int index) const
{
    return index >= 0 && index < static_cast<int>(m_Decimals.size()) ? m_Decimals[static_cast<size_t>(index)] : 0;
}

// Names are converted to UTF-8 before comparing, so the caller's name must be UTF-8 too. If
// several fields match, the first wins; -1 means none.
int CShapeReaderFast::FindFieldIndex(const char* name) const
{
    if (!m_pTable || !name) return -1;
    for (int i = 0; i < m_pTable->fields; ++i)
        if (CString(m_Page.ToUtf8(m_pTable->fld_des[i + 1]->name)).CompareNoCase(name) == 0) return i;
    return -1;
}

// Loads the record into the buffer that FieldText reads. This moves the table's one current row,
// so whatever ReadCurrentAttributes would have returned before is replaced. The test for ids below
// 1 comes before the unsigned cast, which would turn a negative id into a huge one.
bool CShapeReaderFast::PositionAttributes(int objectId)
{
    if (!m_pTable || objectId < 1 || static_cast<uint32_t>(objectId) > m_pTable->records ||
        m_Deleted.IsDeleted(objectId))
        return false;
    // The library counts rows from 0 here, so record 1 is row 0. The seek only positions; DBFNEXTR
    // does the reading.
    return DBFSEEK(m_pTable, objectId - 1) == 0 && DBFNEXTR(m_pTable) == 0;
}

// Converts a field of the loaded record to a typed value. An empty variant stands for a bad index,
// an unreadable date or an unknown field type.
COleVariant CShapeReaderFast::ValueForm(int index) const
{
    const dbf_field* d = Field(index);
    if (!d) return COleVariant();
    const std::string raw = FieldText(m_pTable, index + 1);
    switch (d->type) {
    case 'C':
        return COleVariant(m_Page.ToUtf8(RightTrimmed(raw)));
    case 'D': {
        int y, m, day;
        // Dates are eight digits: "20240315" gives 2024, 3 and 15. A blank date fails here and
        // comes out empty.
        if (raw.size() != 8 || raw.find_first_not_of("0123456789") != std::string::npos) return COleVariant();
        y = std::atoi(raw.substr(0, 4).c_str());
        m = std::atoi(raw.substr(4, 2).c_str());
        day = std::atoi(raw.substr(6, 2).c_str());
        if (m < 1 || m > 12 || day < 1 || day > 31) return COleVariant();
        DateParts parts;
        parts.year = y;
        parts.month = m;
        parts.day = day;
        return COleVariant::Date(OleDateFromParts(parts));
    }
    case 'N':
    case 'F': {
        // The field's declaration decides, not the text: "5" in a field with two decimals is still
        // a double.
        if (FieldDecimals(index) > 0) return COleVariant(ParseNumber(raw));
        // Whole numbers come as 32-bit integers while they fit, as 64-bit
        // ones beyond (fields of eleven digits and more hold them), and as
        // doubles past 64 bits: never wrapped or clamped.
        int64_t whole;
        // For example, "42" becomes a 32-bit value, while "3000000000" exceeds 2147483647 and
        // becomes a 64-bit one.
        if (ParseWhole(raw, whole)) {
            if (whole >= INT32_MIN && whole <= INT32_MAX) return COleVariant(static_cast<int32_t>(whole));
            return COleVariant::I8(whole);
        }
        // Reached by text that is no plain whole number or does not fit 64 bits: "12.7" gives 12,
        // "1e3" gives 1000, and a blank field gives 0.
        const double v = std::trunc(ParseNumber(raw));
        if (v >= INT32_MIN && v <= INT32_MAX) return COleVariant(static_cast<int32_t>(v));
        // The upper bound is exclusive because 2 to the 63rd is exact as a double but one too
        // large for int64_t, and converting it would be undefined.
        if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return COleVariant::I8(static_cast<int64_t>(v));
        return COleVariant(v);
    }
    case 'L': {
        const char c = raw.empty() ? ' ' : raw[0];
        // The result is a character code, '1' or '0', not the number 1 or 0. Anything but the T,
        // Y, F and N letters keeps the table's fill character.
        char out = m_pTable->fill;
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') out = '1';
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') out = '0';
        return COleVariant(static_cast<uint8_t>(out));
    }
    default:
        return COleVariant();
    }
}

// Text counterpart of ValueForm for the loaded record, used to gather distinct values. Dates stay
// as their raw digits.
CString CShapeReaderFast::TextForm(int index) const
{
    const dbf_field* d = Field(index);
    if (!d) return "";
    const std::string raw = FieldText(m_pTable, index + 1);
    switch (d->type) {
    case 'C':
        return CString(m_Page.ToUtf8(RightTrimmed(raw)));
    case 'D':
        return CString(raw);
    case 'N':
    case 'F': {
        // A whole number keeps every digit (a double holds only 15 to 17).
        int64_t whole;
        if (FieldDecimals(index) == 0 && ParseWhole(raw, whole)) return CString(std::to_string(whole));
        // Rewriting the number gives equal values one spelling: "1.5" and "1.50" both become
        // "1.50" in a field with two decimals.
        return Decimals(ParseNumber(raw), FieldDecimals(index));
    }
    case 'L': {
        // Goes through ValueForm so that both forms map the letters alike; bVal holds the
        // character itself.
        const COleVariant v = ValueForm(index);
        return CString(static_cast<char>(v.bVal), 1);
    }
    default:
        return "";
    }
}

long CShapeReaderFast::GetFieldCount()
{
    return m_pTable ? m_pTable->fields : 0;
}

// Without a table the list is left empty and the answer is still 1.
int CShapeReaderFast::GetFieldNames(CStringArray& names)
{
    names.RemoveAll();
    for (int i = 0; m_pTable && i < m_pTable->fields; ++i) names.Add(GetFieldName(i));
    return 1;
}

CString CShapeReaderFast::GetFieldName(int index)
{
    const dbf_field* d = Field(index);
    return d ? CString(m_Page.ToUtf8(d->name)) : CString();
}

// Describes the field, not each value: a field twelve wide is ORX_adBigInt, yet ValueForm returns
// its small values as 32-bit integers.
ORX_DataTypeEnum CShapeReaderFast::GetFieldType(int index)
{
    const dbf_field* d = Field(index);
    if (!d) return ORX_adEmpty;
    switch (d->type) {
    case 'C': return ORX_adVarChar;
    case 'D': return ORX_adDate;
    case 'N':
    // Whole-number fields of more than ten digits hold 64-bit values.
    case 'F': return FieldDecimals(index) > 0 ? ORX_adDouble : d->width > 10 ? ORX_adBigInt : ORX_adInteger;
    case 'L': return ORX_adBoolean;
    default: return ORX_adEmpty;
    }
}

ORX_DataTypeEnum CShapeReaderFast::GetFieldType(const char* name)
{
    return GetFieldType(FindFieldIndex(name));
}

// Each output pointer may be null. An unknown field gives 0 and leaves the outputs as they were.
int CShapeReaderFast::GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale)
{
    const dbf_field* d = Field(index);
    if (!d) return 0;
    long width = -1;
    switch (d->type) {
    case 'C': width = d->width; break;
    case 'D': width = 10; break;
    case 'L': width = 1; break;
    case 'N':
    case 'F':
        if (size) *size = d->width;
        if (definedSize) *definedSize = d->width;
        // One place is taken off besides the decimals: width 10 with 3 decimals gives a precision
        // of 6.
        if (precision) *precision = static_cast<unsigned>(d->width - FieldDecimals(index) - 1);
        if (scale) *scale = static_cast<unsigned>(FieldDecimals(index));
        return 1;
    default:
        return 1;
    }
    if (size) *size = width;
    if (definedSize) *definedSize = width;
    if (precision) *precision = 0;
    if (scale) *scale = 0;
    return 1;
}

int CShapeReaderFast::GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision,
                                   unsigned* scale)
{
    return GetFieldSize(FindFieldIndex(name), size, definedSize, precision, scale);
}

// Loads the record, then shares the conversion with ReadCurrentAttributes. The array is emptied
// first, so a failure never leaves old values in it.
int CShapeReaderFast::ReadAttributes(int objectId, CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen() || !PositionAttributes(objectId)) return 0;
    return ReadCurrentAttributes(values);
}

int CShapeReaderFast::ReadAttributes(int objectId, CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen() || !PositionAttributes(objectId)) return 0;
    // The ".att" names are matched to fields by position, so they are used only when there is
    // exactly one per field.
    const bool useAtt = m_AttNames.GetSize() == m_pTable->fields;
    for (int i = 0; i < m_pTable->fields; ++i) values.SetAt(useAtt ? m_AttNames[i] : GetFieldName(i), ValueForm(i));
    return 1;
}

// Converts whichever record is loaded, without moving; entry i belongs to field i.
int CShapeReaderFast::ReadCurrentAttributes(CArray<COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    for (int i = 0; i < m_pTable->fields; ++i) values.Add(ValueForm(i));
    return 1;
}

int CShapeReaderFast::ReadCurrentAttributes(CMap<CString, COleVariant>& values)
{
    values.RemoveAll();
    if (!IsOpen()) return 0;
    for (int i = 0; i < m_pTable->fields; ++i) values.SetAt(GetFieldName(i), ValueForm(i));
    return 1;
}

// The cache holds values of one field at a time, keyed by object id, so asking for another field
// empties it. A hit returns without moving the table, so callers must not count on the record
// being loaded afterwards.
COleVariant& CShapeReaderFast::GetFieldValue(int objectId, int index)
{
    COleVariant& result = g_valueByIndex;
    if (!IsOpen() || !Field(index)) return result;
    if (index == m_nCachedField) {
        if (m_FieldValueCache.Lookup(objectId, result)) return result;
    } else {
        m_FieldValueCache.RemoveAll();
        m_nCachedField = index;
        // Index and name are set together because the by-name form recognises the cached field by
        // its name.
        m_strCachedField = GetFieldName(index);
    }
    if (!PositionAttributes(objectId)) {
        result = COleVariant();  // no record: nothing to remember
        return result;
    }
    result = ValueForm(index);
    m_FieldValueCache.SetAt(objectId, result);
    return result;
}

COleVariant& CShapeReaderFast::GetFieldValue(int objectId, const char* name)
{
    COleVariant& result = g_valueByName;
    if (!IsOpen()) return result;
    // The test for a hint of at least 0 keeps "no hint" (-1) from matching the -1 stored when an
    // unknown name was asked for.
    const bool cached = (m_nHintField >= 0 && m_nHintField == m_nCachedField) ||
                        (name && !m_strCachedField.IsEmpty() && m_strCachedField.CompareNoCase(name) == 0);
    if (cached) {
        if (m_FieldValueCache.Lookup(objectId, result)) return result;
    } else {
        // Hinted values are kept under the hinted field, so that a later
        // question by another name never gets them.
        m_FieldValueCache.RemoveAll();
        if (m_nHintField >= 0) {
            m_nCachedField = m_nHintField;
            m_strCachedField = GetFieldName(m_nHintField);
        } else {
            m_strCachedField = name ? name : "";
            m_nCachedField = FindFieldIndex(name);
        }
    }
    if (!PositionAttributes(objectId)) {
        result = COleVariant();
        return result;
    }
    result = ValueForm(m_nHintField >= 0 ? m_nHintField : FindFieldIndex(name));
    m_FieldValueCache.SetAt(objectId, result);
    return result;
}

// A null or unknown name clears the hint.
void CShapeReaderFast::RangeSearchHint(const char* fieldName)
{
    m_nHintField = fieldName ? FindFieldIndex(fieldName) : -1;
}

// The lists are ignored; values enter the cache one by one as GetFieldValue is asked for them.
void CShapeReaderFast::GetFieldValueHint(CArray<int>&, CArray<int>&) {}

// Passes over the whole table once, skipping deleted records, and leaves the table on a different
// row than before.
int CShapeReaderFast::GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts)
{
    values.RemoveAll();
    counts.RemoveAll();
    const int index = IsOpen() ? FindFieldIndex(name) : -1;
    if (index < 0) return 0;
    const dbf_field* d = Field(index);
    const uint32_t records = m_pTable->records;
    // Keyed by value, so "1.5" and "1.50" count as one, blank fields count as 0, and the map
    // already yields ascending order.
    if (d->type == 'N') {
        std::map<double, unsigned> numbers;
        for (uint32_t r = 1; r <= records; ++r)
            if (PositionAttributes(static_cast<int>(r))) ++numbers[ParseNumber(FieldText(m_pTable, index + 1))];
        for (auto& [v, n] : numbers) {
            values.Add(Decimals(v, FieldDecimals(index)));
            counts.Add(n);
        }
        return 1;
    }
    std::map<std::string, unsigned> texts;
    for (uint32_t r = 1; r <= records; ++r)
        if (PositionAttributes(static_cast<int>(r))) ++texts[TextForm(index).str()];
    std::vector<std::pair<std::string, unsigned>> sorted(texts.begin(), texts.end());
    // The map has merged exact duplicates in byte order, which puts "B" before "a"; this sort
    // brings in the order that ignores case.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return TextBefore(a.first, b.first); });
    for (auto& [t, n] : sorted) {
        values.Add(CString(t));
        counts.Add(n);
    }
    return 1;
}

int CShapeReaderFast::GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts)
{
    return GetFieldDistinctValues(GetFieldName(index).c_str(), values, counts);
}

int CShapeReaderFast::GetFieldStringMap(const char*, CMap<int, CString>& map)
{
    map.RemoveAll();
    return IsOpen();
}

int CShapeReaderFast::GetFieldDoubleMap(const char*, CMap<int, double>& map)
{
    map.RemoveAll();
    return IsOpen();
}

int CShapeReaderFast::GetFieldIntMap(const char*, CMap<int, int>& map)
{
    map.RemoveAll();
    return IsOpen();
}

int CShapeReaderFast::GetAttributeNames(const char* path, CStringArray& names)
{
    names.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const CString dbf = ShapeSiblingPath(path, "dbf");
    if (!FileExists(dbf)) return 0;
    return DBF_GetFieldNames(ShapeNativePath(dbf).c_str(), &names);
}

// Answers 0 only when a file is missing; a table that does not open or an unknown field gives 1
// with an empty list.
int CShapeReaderFast::GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values)
{
    values.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const CString dbf = ShapeSiblingPath(path, "dbf");
    if (!FileExists(dbf)) return 0;
    // Uses helpers that need only the table; GetFieldDistinctValues would ask IsOpen first.
    CShapeReaderFast reader;  // the table alone, through the reader's conversions
    if (!reader.OpenTable(dbf)) return 1;
    const int index = reader.FindFieldIndex(field);
    if (index < 0) return 1;
    const bool numeric = reader.Field(index)->type == 'N';
    std::set<std::string> texts;
    for (uint32_t r = 1; r <= reader.m_pTable->records; ++r)
        if (reader.PositionAttributes(static_cast<int>(r))) texts.insert(reader.TextForm(index).str());
    std::vector<std::string> sorted(texts.begin(), texts.end());
    // The set is in byte order, with "10" before "9", so numbers are sorted again by value. Other
    // types keep the byte order.
    if (numeric)
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const std::string& a, const std::string& b) { return std::atof(a.c_str()) < std::atof(b.c_str()); });
    for (auto& t : sorted) values.Add(CString(t));
    return 1;
}
