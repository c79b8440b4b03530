/*
 * Writes the ".shp", ".shx" and ".dbf" of a set under temporary names and swaps them in at the
 * end. BeginFiles writes placeholder headers, since lengths and extents are known only later.
 * WriteGeometry appends a record and its index entry while adding up lengths and ranges, and
 * WriteAttribs adds the matching table record. FinishFiles then rewrites both headers from the
 * totals, and ReplaceSet commits or discards the members. Lengths and offsets are counted in
 * 16-bit words, as the format requires, and a failed write sets m_bFailed, which stops the later
 * ones.
 */
#include "ShapeWriterCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DateTime.h"
#include "Encoding.h"
#include "FileUtils.h"
#include "ShapeFile.h"

namespace {

// Little-endian appends to a record being built.
void PutI32(std::vector<unsigned char>& b, int32_t v)
{
    // The bytes are copied in the host's order, so these helpers count on a little-endian machine.
    unsigned char c[4];
    std::memcpy(c, &v, 4);
    b.insert(b.end(), c, c + 4);
}

void PutBigI32(std::vector<unsigned char>& b, int32_t v)
{
    ShapeSwap4(&v);
    PutI32(b, v);
}

void PutF64(std::vector<unsigned char>& b, double v)
{
    unsigned char c[8];
    std::memcpy(c, &v, 8);
    b.insert(b.end(), c, c + 8);
}

// The code a set with Z but no M is stored under: the standard Z types
// (PointZ 11, PolyLineZ 13, PolygonZ 15, MultiPointZ 18), whose M part is
// optional and left out, are what every other reader knows; the older codes
// 9, 10, 19 and 20 stay the writer's own names for them.
int32_t StoredShapeType(int code)
{
    switch (code) {
    case SHP_POINT_Z: return SHP_POINT_ZM;
    case SHP_POLYLINE_Z: return SHP_POLYLINE_ZM;
    case SHP_POLYGON_Z: return SHP_POLYGON_ZM;
    case SHP_MULTIPOINT_Z: return SHP_MULTIPOINT_ZM;
    default: return code;
    }
}

void SetF64(std::vector<unsigned char>& b, size_t at, double v)
{
    // Overwrites eight bytes already in the buffer; it never grows it, so a placeholder must have
    // been appended at that position.
    std::memcpy(b.data() + at, &v, 8);
}

}  // namespace

CShapeWriterCore::CShapeWriterCore()
{
    ResetExtents();
}

CShapeWriterCore::~CShapeWriterCore()
{
    CloseFiles();
}

void CShapeWriterCore::ResetExtents()
{
    // The empty range is crossed, with its minimum above its maximum. The first value taken in by
    // std::min and std::max replaces both ends, and a range still crossed means that no value was
    // seen.
    m_dXmin = m_dYmin = m_dZmin = m_dMmin = m_dRecXmin = m_dRecYmin = ORX_EMPTY_MIN;
    m_dXmax = m_dYmax = m_dZmax = m_dMmax = m_dRecXmax = m_dRecYmax = ORX_EMPTY_MAX;
}

void CShapeWriterCore::CloseFiles()
{
    // The streams and the table are closed before the rewrite is abandoned, so no temporary member
    // is discarded while still open here.
    if (m_pShp) std::fclose(m_pShp);
    if (m_pShx) std::fclose(m_pShx);
    m_pShp = m_pShx = nullptr;
    if (m_pTable) DBFCLOSE(m_pTable);
    m_pTable = nullptr;
    m_Rewrite.Abandon();
    m_ndxWrite.clear();
    m_FieldNumbers.RemoveAll();
    m_Numeric.RemoveAll();
    ResetExtents();
    m_ShapeType = SHP_NULL;
    m_FeatureType = FEATURE_NONE;
    m_nIndexType = 2;
    m_nRecords = 0;
    m_nShpWords = m_nShxWords = 0;
    m_nRecordOffset = 0;
    m_bOpen = 0;
    m_bFailed = false;
    // The refusal text is lost here, so a caller that wants GetLastError must read it before the
    // writer is closed.
    m_strError.Empty();
}

int CShapeWriterCore::WriteHeader(std::FILE* f, int64_t words)
{
    std::vector<unsigned char> h;
    h.reserve(SHAPE_HEADER_SIZE);
    PutBigI32(h, SHAPE_FILE_CODE);
    for (int i = 0; i < 5; ++i) PutBigI32(h, 0);
    // The length counts the header too, so an empty file has 50 words for its 100 bytes.
    // BeginFiles passes 0 as a placeholder.
    PutBigI32(h, static_cast<int32_t>(words));
    PutI32(h, SHAPE_VERSION);
    PutI32(h, StoredShapeType(m_ShapeType));
    // A type without Z or M, or a set that gave no such value, has 0 for
    // that range (readers take the header's ranges as they stand; the
    // empty-range markers would read as ±1.8e308).
    const bool hasZ = ShapeTypeHasZ(m_ShapeType) && m_dZmin <= m_dZmax;
    const bool hasM = ShapeTypeHasM(m_ShapeType) && m_dMmin <= m_dMmax;
    // The box is stored as both minimums and then both maximums, while Z and M each follow as a
    // minimum and maximum pair.
    for (double v : {m_dXmin, m_dYmin, m_dXmax, m_dYmax, hasZ ? m_dZmin : 0.0, hasZ ? m_dZmax : 0.0,
                     hasM ? m_dMmin : 0.0, hasM ? m_dMmax : 0.0})
        PutF64(h, v);
    // Going back to the start lets the same method write the placeholder and later replace it.
    // After the first call the stream stands at byte 100, where the records begin.
    if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
    return std::fwrite(h.data(), 1, h.size(), f) == h.size() ? 1 : 0;
}

int CShapeWriterCore::BeginFiles(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type, bool withIndex)
{
    CloseFiles();
    if (!path || !*path || !IsAcceptedShapeType(type)) return 0;
    // Field names are stored in the set's code page too; one it cannot
    // hold is refused before any file is made.
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!ShapeFieldNameFits(fields[i].strName)) {
            // The writer is not closed on this path, because CloseFiles would erase the text;
            // nothing has been opened yet.
            m_strError.Format("Il nome del campo %s non può essere scritto: contiene caratteri che la codifica "
                              "Windows-1252 non rappresenta.",
                              fields[i].strName.c_str());
            return 0;
        }
    m_ShapeType = type;
    m_FeatureType = GetFeatureTypeFromShapeType(type);
    // Single points are indexed as points (1), all other types by their boxes (0). The value 2
    // belongs to a closed writer.
    m_nIndexType = IsSinglePointShapeType(type) ? 1 : 0;
    m_strShp = ShapeSiblingPath(path, "shp");
    m_strShx = ShapeSiblingPath(path, "shx");
    m_strDbf = ShapeSiblingPath(path, "dbf");
    m_strNdx = ShapeSiblingPath(path, "ndx");
    // The old set stays untouched until the new one is complete.
    const std::filesystem::path shp = ShapeNativePath(m_strShp);
    if (!m_Rewrite.Begin(shp.parent_path(), shp.stem().string(), "shp")) {
        CloseFiles();
        return 0;
    }
    const std::filesystem::path shpWrite = m_Rewrite.Member(shp);
    const std::filesystem::path shxWrite = m_Rewrite.Member(ShapeNativePath(m_strShx));
    const std::filesystem::path dbfWrite = m_Rewrite.Member(ShapeNativePath(m_strDbf));
    if (withIndex) m_ndxWrite = m_Rewrite.Member(ShapeNativePath(m_strNdx));
    else m_Rewrite.Obsolete(ShapeNativePath(m_strNdx));
    // These index files describe the records of the old set and would not match the new ones, so
    // they go with it.
    for (const char* ext : {"sbn", "sbx"}) m_Rewrite.Obsolete(ShapeNativePath(ShapeSiblingPath(path, ext)));
    // The code page of the texts, for the readers that would guess it.
    {
        const std::filesystem::path cpg = m_Rewrite.Member(ShapeNativePath(ShapeSiblingPath(path, "cpg")));
        std::FILE* f = std::fopen(cpg.c_str(), "wb");
        const bool written = f && std::fputs("1252", f) >= 0;
        // Buffered text may reach the disk only at fclose, so a failure there counts as a failed
        // write. Clearing f carries it into the test below.
        if (f && std::fclose(f) != 0) f = nullptr;
        if (!written || !f) {
            CloseFiles();
            return 0;
        }
    }
    m_pShp = std::fopen(shpWrite.c_str(), "wb");
    m_pShx = std::fopen(shxWrite.c_str(), "wb");
    // Large stream buffers: every record is two small writes to each file.
    for (std::FILE* f : {m_pShp, m_pShx})
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
    if (!m_pShp || !m_pShx || !WriteHeader(m_pShp, 0) || !WriteHeader(m_pShx, 0)) {
        CloseFiles();
        return 0;
    }
    // The names must be final before the table is created and before they are mapped to columns
    // below, so that both use the same ones.
    MakeUniqueFieldNames(fields);
    m_Table = dbf_file();
    m_pTable = CreateShapeDbfTable(&m_Table, dbfWrite.c_str(), fields);
    if (!m_pTable) {
        CloseFiles();
        return 0;
    }
    // Element 0 is a filler, so that m_Numeric is indexed by field number from 1, like fld_des.
    m_Numeric.Add(0);
    for (int i = 0; i < fields.GetSize(); ++i) {
        // Attribute names find their column whatever their case, as the
        // dBase table itself compares them.
        CString stored = ShapeStoredFieldName(fields[i].strName);
        stored.MakeUpper();
        int existing;
        // When two names are stored alike, the first column keeps the name.
        if (!m_FieldNumbers.Lookup(stored, existing)) m_FieldNumbers.SetAt(stored, i + 1);
        m_Numeric.Add(m_pTable->fld_des[i + 1]->type == 'N' ? 1 : 0);
    }
    m_bOpen = 1;
    return 1;
}

int CShapeWriterCore::WriteGeometry(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                    CArray<double>& M)
{
    if (!m_pShp || m_bFailed) return 0;
    const int type = m_ShapeType;
    const bool hasZ = ShapeTypeHasZ(type), hasM = ShapeTypeHasM(type);
    std::vector<unsigned char>& b = m_Buffer;
    b.clear();
    int64_t n = 0, p = 0;
    if (IsSinglePointShapeType(type)) {
        // Too few coordinates refuse the feature before anything is written, so the set is not
        // marked failed and the next feature can still be written.
        if (X.GetSize() < 1 || Y.GetSize() < 1 || (hasZ && Z.GetSize() < 1) || (hasM && M.GetSize() < 1)) return 0;
        PutI32(b, StoredShapeType(type));
        PutF64(b, X[0]);
        PutF64(b, Y[0]);
        if (hasZ) PutF64(b, Z[0]);
        if (hasM) PutF64(b, M[0]);
        m_dRecXmin = m_dRecXmax = X[0];
        m_dRecYmin = m_dRecYmax = Y[0];
        n = 1;
    } else {
        if (IsMultiPointShapeType(type)) {
            n = X.GetSize();
        } else {
            p = partSizes.GetSize();
            // The part sizes alone decide the number of points; coordinates beyond their sum are
            // ignored.
            for (unsigned s : partSizes) n += s;
        }
        // The limit keeps n within the int32 count of the record and the int indexes used below.
        // At the limit the X and Y values alone take 134217727 * 16 = 2147483632 bytes.
        if (n > 0x7FFFFFF || X.GetSize() < n || Y.GetSize() < n || (hasZ && Z.GetSize() < n) ||
            (hasM && M.GetSize() < n))
            return 0;
        PutI32(b, StoredShapeType(type));
        // The box precedes the points but is known only after them, so zeros hold its place until
        // SetF64 fills them in.
        const size_t boxAt = b.size();
        for (int i = 0; i < 4; ++i) PutF64(b, 0.0);
        if (IsMultiPointShapeType(type)) {
            PutI32(b, static_cast<int32_t>(n));
        } else {
            PutI32(b, static_cast<int32_t>(p));
            PutI32(b, static_cast<int32_t>(n));
            // A part is stored as the index of its first point: sizes 5, 4 and 6 give the starts
            // 0, 5 and 9.
            int32_t start = 0;
            for (int k = 0; k < p; ++k) {
                PutI32(b, start);
                start += static_cast<int32_t>(partSizes[k]);
            }
        }
        const double* x = X.GetData();
        const double* y = Y.GetData();
        m_dRecXmin = m_dRecYmin = ORX_EMPTY_MIN;
        m_dRecXmax = m_dRecYmax = ORX_EMPTY_MAX;
        for (int64_t i = 0; i < n; ++i) {
            PutF64(b, x[i]);
            PutF64(b, y[i]);
            m_dRecXmin = std::min(m_dRecXmin, x[i]);
            m_dRecXmax = std::max(m_dRecXmax, x[i]);
            m_dRecYmin = std::min(m_dRecYmin, y[i]);
            m_dRecYmax = std::max(m_dRecYmax, y[i]);
        }
        // Without points the stored box stays 0, while m_dRec* keeps the crossed range that marks
        // the feature as having no place in an index.
        if (n > 0) {
            SetF64(b, boxAt, m_dRecXmin);
            SetF64(b, boxAt + 8, m_dRecYmin);
            SetF64(b, boxAt + 16, m_dRecXmax);
            SetF64(b, boxAt + 24, m_dRecYmax);
        }
        // Appends a Z or M block: its range first, filled in afterwards like the box, then one
        // value per point. The range of the whole file is widened along the way.
        auto block = [&](const CArray<double>& v, double& fileMin, double& fileMax) {
            const size_t rangeAt = b.size();
            PutF64(b, 0.0);
            PutF64(b, 0.0);
            double lo = ORX_EMPTY_MIN, hi = ORX_EMPTY_MAX;
            for (int64_t i = 0; i < n; ++i) {
                PutF64(b, v[static_cast<int>(i)]);
                lo = std::min(lo, v[static_cast<int>(i)]);
                hi = std::max(hi, v[static_cast<int>(i)]);
            }
            if (n > 0) {
                SetF64(b, rangeAt, lo);
                SetF64(b, rangeAt + 8, hi);
                fileMin = std::min(fileMin, lo);
                fileMax = std::max(fileMax, hi);
            }
        };
        if (hasZ) block(Z, m_dZmin, m_dZmax);
        if (hasM) block(M, m_dMmin, m_dMmax);
    }
    // A single point stores no range of its own, so its Z and M go straight into the ranges of the
    // file.
    if (IsSinglePointShapeType(type)) {
        if (hasZ) { m_dZmin = std::min(m_dZmin, Z[0]); m_dZmax = std::max(m_dZmax, Z[0]); }
        if (hasM) { m_dMmin = std::min(m_dMmin, M[0]); m_dMmax = std::max(m_dMmax, M[0]); }
    }
    // A plain point has 4 + 16 = 20 bytes, so 10 words. With the 4-word record header it takes 14,
    // which puts the first record at word 50 and the second at word 64, byte 128.
    const int64_t contentWords = static_cast<int64_t>(b.size()) / 2;
    const int64_t offsetWords = 50 + m_nShpWords;
    if (offsetWords + 4 + contentWords > INT32_MAX) return Fail();  // past what the headers can count
    std::vector<unsigned char> head;
    // Record headers and ".shx" entries are big-endian, unlike the record content. Record numbers
    // count from 1.
    PutBigI32(head, m_nRecords + 1);
    PutBigI32(head, static_cast<int32_t>(contentWords));
    std::vector<unsigned char> entry;
    PutBigI32(entry, static_cast<int32_t>(offsetWords));
    PutBigI32(entry, static_cast<int32_t>(contentWords));
    m_nRecordOffset = offsetWords * 2;
    // A record written only in part cannot be taken back, so any short write fails the whole set.
    if (std::fwrite(head.data(), 1, 8, m_pShp) != 8 || std::fwrite(b.data(), 1, b.size(), m_pShp) != b.size() ||
        std::fwrite(entry.data(), 1, 8, m_pShx) != 8)
        return Fail();
    // The totals move on only after all three writes succeeded. From here m_nRecords is the number
    // of this very record, which the index key and the refusal texts use.
    ++m_nRecords;
    m_nShpWords += 4 + contentWords;
    m_nShxWords += 4;
    if (n > 0) {
        m_dXmin = std::min(m_dXmin, m_dRecXmin);
        m_dYmin = std::min(m_dYmin, m_dRecYmin);
        m_dXmax = std::max(m_dXmax, m_dRecXmax);
        m_dYmax = std::max(m_dYmax, m_dRecYmax);
    }
    return 1;
}

int CShapeWriterCore::WriteNullGeometry()
{
    if (!m_pShp || m_bFailed) return 0;
    std::vector<unsigned char> b;
    // The content is the type 0 alone, 4 bytes or 2 words, so a null record takes 12 bytes with
    // its header.
    PutI32(b, 0);
    // The box is emptied so that the one of the previous feature does not pass for this record's.
    // The extents of the file stay as they are.
    m_dRecXmin = m_dRecYmin = ORX_EMPTY_MIN;
    m_dRecXmax = m_dRecYmax = ORX_EMPTY_MAX;
    const int64_t contentWords = static_cast<int64_t>(b.size()) / 2;
    const int64_t offsetWords = 50 + m_nShpWords;
    if (offsetWords + 4 + contentWords > INT32_MAX) return Fail();
    std::vector<unsigned char> head;
    PutBigI32(head, m_nRecords + 1);
    PutBigI32(head, static_cast<int32_t>(contentWords));
    std::vector<unsigned char> entry;
    PutBigI32(entry, static_cast<int32_t>(offsetWords));
    PutBigI32(entry, static_cast<int32_t>(contentWords));
    m_nRecordOffset = offsetWords * 2;
    if (std::fwrite(head.data(), 1, 8, m_pShp) != 8 || std::fwrite(b.data(), 1, b.size(), m_pShp) != b.size() ||
        std::fwrite(entry.data(), 1, 8, m_pShx) != 8)
        return Fail();
    ++m_nRecords;
    m_nShpWords += 4 + contentWords;
    m_nShxWords += 4;
    return 1;
}

bool CShapeWriterCore::PutValue(int field, const COleVariant& value)
{
    // Nothing needs writing for a null value, as WriteAttribs has already blanked the record. A
    // field number outside the table is passed over without an error.
    if (field < 1 || field > m_pTable->fields || value.IsNull() || value.IsEmpty()) return true;
    const dbf_field* d = m_pTable->fld_des[field];
    auto refuse = [&](const char* what) {
        m_strError.Format("Il valore del campo %s (record %d) non può essere scritto: %s.",
                          WindowsTextToUtf8(d->name).c_str(), m_nRecords, what);
        return false;
    };
    if (d->type == 'D') {
        // A date is stored as its eight digits YYYYMMDD; the time of day of
        // a timestamp has no place in the field.
        double ole = 0;
        if (value.vt == VT_DATE) {
            ole = value.date;
        } else if (value.vt == VT_BSTR) {
            DateParts p;
            const char* t = value.strVal.c_str();
            // Both "2024-03-05" and "20240305" are accepted. The dashed form is tried first and
            // stops at the missing dash for the second, which is then read by digit counts. Text
            // after the day is ignored.
            if (!(std::sscanf(t, "%4d-%2d-%2d", &p.year, &p.month, &p.day) == 3 ||
                  std::sscanf(t, "%4d%2d%2d", &p.year, &p.month, &p.day) == 3) ||
                !IsValidDateParts(p))
                return refuse("non è una data");
            ole = OleDateFromParts(p);
        } else {
            return refuse("non è una data");
        }
        const DateParts p = OleDateToParts(ole);
        // The year must fit four digits, or the text would no longer have the eight characters of
        // the field.
        if (p.year < 1 || p.year > 9999) return refuse("anno fuori dall'intervallo 1-9999");
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d%02d%02d", p.year, p.month, p.day);
        DBFPUTFLD(m_pTable, 0, field, digits);
        return true;
    }
    if (m_Numeric[field]) {
        // Whole numbers are written digit by digit: through a double those
        // past 2^53 would change.
        std::string whole;
        switch (value.vt) {
        case VT_I8: whole = std::to_string(value.llVal); break;
        case VT_UI8: whole = std::to_string(value.ullVal); break;
        case VT_I4: whole = std::to_string(value.lVal); break;
        case VT_UI4: whole = std::to_string(value.ulVal); break;
        default: break;
        }
        // The exact path serves only fields without decimals; a whole number for a field with
        // decimals goes through the double below.
        if (!whole.empty() && d->dec_pos == 0) {
            if (static_cast<int>(whole.size()) > d->width) return refuse("troppe cifre per la larghezza del campo");
            // Numbers are right-aligned in their field: 42 in a width of 6 becomes four spaces and
            // "42".
            const std::string padded = std::string(static_cast<size_t>(d->width) - whole.size(), ' ') + whole;
            DBFPUTFLD(m_pTable, 0, field, padded.c_str());
            return true;
        }
        if (value.vt == VT_DATE) return refuse("una data non è un numero");
        const double v = VariantToDouble(value);
        if (DBFPUTFLD(m_pTable, 1, field, &v) != 0) return refuse("troppe cifre per la larghezza del campo");
        return true;
    }
    // Texts are stored in the code page the set declares (Windows-1252, in
    // its ".cpg"); a character that page has no place for is refused rather
    // than stored as a question mark.
    const std::string utf8 = VariantToString(value).str();
    const std::string text = Utf8ToCp1252(utf8);
    // Converting the text back and comparing shows whether a character was lost. Bytes that are
    // not valid UTF-8 cannot be compared this way and are stored as converted.
    if (IsValidUtf8(utf8) && Cp1252ToUtf8(text) != utf8)
        return refuse("contiene caratteri che la codifica Windows-1252 non rappresenta");
    DBFPUTFLD(m_pTable, 0, field, text.c_str());
    return true;
}

int CShapeWriterCore::WriteAttribs(CArray<COleVariant>& values, bool markAllNull)
{
    if (!m_pTable || m_bFailed) return 0;
    // The record buffer is reused, so blanking it keeps values of the previous feature out of
    // fields that get none now.
    std::memset(m_pTable->record, ' ', static_cast<size_t>(m_pTable->record_length));
    // An empty list does not count as all null, so its record stays blank.
    bool allNull = values.GetSize() > 0;
    for (int i = 0; i < values.GetSize(); ++i) {
        if (!values[i].IsNull()) allNull = false;
        // The shape is already written at this point. A refused value leaves it without its table
        // record, so the set has to fail to keep both in step.
        if (!PutValue(i + 1, values[i])) return Fail();
    }
    if (markAllNull && allNull && m_pTable->fields > 0) {
        const double one = 1.0;
        if (m_Numeric[1]) DBFPUTFLD(m_pTable, 1, 1, &one);
        else DBFPUTFLD(m_pTable, 0, 1, "1");
    }
    return DBFWREC(m_pTable) == 0 ? 1 : Fail();
}

int CShapeWriterCore::WriteAttribs(CMap<CString, COleVariant>& values)
{
    if (!m_pTable || m_bFailed) return 0;
    std::memset(m_pTable->record, ' ', static_cast<size_t>(m_pTable->record_length));
    for (auto& [name, value] : values) {
        int field;
        // The name goes through the same shortening and upper-casing as in BeginFiles, or it would
        // not match its key. Names without a column are skipped.
        CString key = ShapeStoredFieldName(name);
        key.MakeUpper();
        if (m_FieldNumbers.Lookup(key, field) && !PutValue(field, value)) return Fail();
    }
    return DBFWREC(m_pTable) == 0 ? 1 : Fail();
}

int CShapeWriterCore::FinishFiles()
{
    if (!m_bOpen) return 0;
    bool ok = !m_bFailed;
    // The headers must be rewritten while the streams are open. Two plain points give 50 + 28 = 78
    // words for the ".shp" and 50 + 8 = 58 for the ".shx".
    if (!WriteHeader(m_pShp, 50 + m_nShpWords) || !WriteHeader(m_pShx, 50 + m_nShxWords)) ok = false;
    // Buffered data is flushed here, so a full disk may show only now. The pointers are cleared
    // afterwards so that CloseFiles does not close the streams again.
    if (std::fclose(m_pShp) != 0) ok = false;
    if (std::fclose(m_pShx) != 0) ok = false;
    m_pShp = m_pShx = nullptr;
    if (m_pTable && DBFCLOSE(m_pTable) != 0) ok = false;
    m_pTable = nullptr;
    return ok ? 1 : 0;
}

int CShapeWriterCore::ReplaceSet(int ok)
{
    // A commit that fails is handled like a failed write: the new members are abandoned and the
    // caller gets 0.
    if (ok && m_Rewrite.Commit()) return 1;
    m_Rewrite.Abandon();
    return 0;
}
