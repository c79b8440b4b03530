/*
 * Classifies shape type codes, reads and writes shapefile numbers in either byte order, and
 * creates the attribute table that goes with the shapes. ShapeReadHeaderType steps through the
 * header with the read helpers and, for the standard Z types, looks into the first records to
 * decide whether measures are present. For the table, MakeUniqueFieldNames has to run before
 * CreateShapeDbfTable, which cuts names to ten bytes but does not compare them.
 */
#include "ShapeFile.h"

#include "Encoding.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "FileUtils.h"
#include "PathResolve.h"

CString GetShapeTypeName(EnumShapeType code)
{
    switch (code) {
    case 1: case 9: case 11: case 21: return "POINT";
    case 3: case 10: case 13: case 23: return "POLYLINE";
    case 5: case 15: case 19: case 25: return "POLYGON";
    case 8: case 18: case 20: case 28: return "MULTIPOINT";
    default: return "";
    }
}

// Takes a numbering of its own, not EnumFeatureType: 2 is a multipoint here, while FEATURE_LINE is
// 2 there.
CString GetFeatureTypeName(int geometryType)
{
    switch (geometryType) {
    case 1: return "POINT";
    case 2: return "MULTIPOINT";
    case 3: return "POLYLINE";
    case 4: return "POLYGON";
    default: return "";
    }
}

EnumFeatureType GetFeatureTypeFromShapeType(int code)
{
    switch (code) {
    case 1: case 8: case 9: case 11: case 18: case 20: case 21: case 28: return FEATURE_POINT;
    case 3: case 10: case 13: case 23: return FEATURE_LINE;
    case 5: case 15: case 19: case 25: return FEATURE_POLYGON;
    default: return FEATURE_NONE;
    }
}

bool IsAcceptedShapeType(int code)
{
    return GetFeatureTypeFromShapeType(code) != FEATURE_NONE;
}

// Codes 11, 13, 15 and 18 answer true both here and in ShapeTypeHasM; 9, 10, 19 and 20 only here.
bool ShapeTypeHasZ(int code)
{
    return code == 9 || code == 10 || code == 19 || code == 20 || code == 11 || code == 13 || code == 15 ||
           code == 18;
}

bool ShapeTypeHasM(int code)
{
    return code == 11 || code == 13 || code == 15 || code == 18 || code == 21 || code == 23 || code == 25 ||
           code == 28;
}

bool IsSinglePointShapeType(int code)
{
    return code == 1 || code == 9 || code == 11 || code == 21;
}

bool IsMultiPointShapeType(int code)
{
    return code == 8 || code == 18 || code == 20 || code == 28;
}

void ShapeSwap4(void* bytes)
{
    auto* b = static_cast<unsigned char*>(bytes);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void ShapeSwap8(void* bytes)
{
    auto* b = static_cast<unsigned char*>(bytes);
    for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
}

int ShapeWriteIntero(std::FILE* file, int32_t value, int byteOrder)
{
    if (!file) return 0;
    // Values are swapped only for big-endian output, which takes the host to be little-endian;
    // value is a by-value copy, so the caller's number is untouched.
    if (byteOrder == SHAPE_BIG_ENDIAN) ShapeSwap4(&value);
    return std::fwrite(&value, 1, 4, file) == 4 ? 1 : 0;
}

int ShapeWriteDouble(std::FILE* file, double value, int byteOrder)
{
    if (!file) return 0;
    if (byteOrder == SHAPE_BIG_ENDIAN) ShapeSwap8(&value);
    return std::fwrite(&value, 1, 8, file) == 8 ? 1 : 0;
}

// A null file or a short read gives 0, which the caller cannot tell from a stored 0.
int32_t ShapeFileReadIntero(std::FILE* file, int byteOrder)
{
    int32_t value = 0;
    if (!file || std::fread(&value, 1, 4, file) != 4) return 0;
    if (byteOrder == SHAPE_BIG_ENDIAN) ShapeSwap4(&value);
    return value;
}

double ShapeFileReadDouble(std::FILE* file, int byteOrder)
{
    double value = 0.0;
    if (!file || std::fread(&value, 1, 8, file) != 8) return 0.0;
    if (byteOrder == SHAPE_BIG_ENDIAN) ShapeSwap8(&value);
    return value;
}

std::filesystem::path ShapeNativePath(const char* path)
{
    return vortana::ResolvePath(path ? path : "");
}

long ShapeRecordCount(const char* shxPath)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(ShapeNativePath(shxPath), ec);
    // The index has a 100-byte header and 8 bytes per record, so 180 bytes give 10 records. An
    // empty file gives -12, which ShapeRecordCountFits refuses.
    if (ec) return 0;
    // Integer division toward zero, as the C division of the signed size does.
    return static_cast<long>((static_cast<long long>(size) - 100) / 8);
}

bool ShapeRecordCountFits(long records, int64_t shpSize)
{
    if (records < 0) return false;
    // The smallest record is a null shape: 8 bytes of record header and 4 of type. With 24 bytes
    // after the file header, 2 records fit and 3 do not.
    const int64_t room = shpSize > SHAPE_HEADER_SIZE ? (shpSize - SHAPE_HEADER_SIZE) / 12 : 0;
    return static_cast<int64_t>(records) <= room;
}

namespace {

int32_t ZOnlyCode(int32_t type)
{
    switch (type) {
    case SHP_POINT_ZM: return SHP_POINT_Z;
    case SHP_POLYLINE_ZM: return SHP_POLYLINE_Z;
    case SHP_POLYGON_ZM: return SHP_POLYGON_Z;
    // Stands for SHP_MULTIPOINT_ZM, since the caller passes only the four standard Z types.
    default: return SHP_MULTIPOINT_Z;
    }
}

// Whether a set of a standard Z type (11, 13, 15, 18; the file positioned
// after the header's type) carries measures: the M part of those records is
// optional. A set whose header has an empty M range and whose first shape
// leaves the M part out is a set with Z only, read as such.
bool StandardZTypeHasM(std::FILE* f)
{
    // These are header bytes 36 to 99: the X/Y box (32 bytes), the Z range (16) and the M range
    // (16), which puts the M minimum at offset 48. Reading them all leaves the file at the first
    // record.
    unsigned char h[64];
    if (std::fread(h, 1, 64, f) != 64) return true;
    double mmin, mmax;
    std::memcpy(&mmin, h + 48, 8);
    std::memcpy(&mmax, h + 56, 8);
    if (mmin != 0.0 || mmax != 0.0) return true;
    // The first shape that is not null tells.
    for (int k = 0; k < 64; ++k) {
        unsigned char r[52];
        const size_t got = std::fread(r, 1, sizeof r, f);
        if (got < 12) return false;  // no shape at all: nothing carries M
        // The record header holds the content length big-endian, in 16-bit words, hence the
        // doubling; the content itself starts at r + 8.
        const int64_t bytes = 2 * ((int64_t(r[4]) << 24) | (int64_t(r[5]) << 16) | (int64_t(r[6]) << 8) | r[7]);
        int32_t type, parts = 0, points = 0;
        std::memcpy(&type, r + 8, 4);
        if (type != 0) {
            // Type and X, Y, Z take 4 + 3 * 8 = 28 bytes; a measure makes it 36.
            if (type == SHP_POINT_ZM) return bytes != 28;
            if (type == SHP_MULTIPOINT_ZM && got >= 8 + 44) {
                std::memcpy(&points, r + 8 + 36, 4);
                // Type, box and point count take 40 bytes, each point 24 for X, Y and Z, and the Z
                // range 16. Three points without M give 40 + 72 + 16 = 128 bytes; any other length
                // counts as having M.
                return bytes != 40 + 24 * int64_t(points) + 16;
            }
            if ((type == SHP_POLYLINE_ZM || type == SHP_POLYGON_ZM) && got >= 8 + 44) {
                std::memcpy(&parts, r + 8 + 36, 4);
                std::memcpy(&points, r + 8 + 40, 4);
                // As for multipoints, with a part count and 4 bytes per part added: one part of
                // five points without M gives 44 + 4 + 120 + 16 = 184 bytes.
                return bytes != 44 + 4 * int64_t(parts) + 24 * int64_t(points) + 16;
            }
            return true;
        }
        // The read usually runs past a null shape, so the seek goes back to the next record
        // header: with 4 content bytes and 52 read, it moves 4 - 44 = -40.
        if (std::fseek(f, static_cast<long>(bytes) - static_cast<long>(got - 8), SEEK_CUR) != 0) return true;
    }
    return true;
}

}  // namespace

EnumFeatureType ShapeReadHeaderType(const char* shpPath, EnumShapeType* shapeType)
{
    std::FILE* f = std::fopen(ShapeNativePath(shpPath).c_str(), "rb");
    if (!f) return FEATURE_NONE;
    EnumFeatureType result = FEATURE_NONE;
    if (ShapeFileReadIntero(f, SHAPE_BIG_ENDIAN) == SHAPE_FILE_CODE) {
        // Skips the five unused integers and the file length, which are big-endian, unlike the
        // version and type after them.
        for (int i = 0; i < 6; ++i) ShapeFileReadIntero(f, SHAPE_BIG_ENDIAN);
        ShapeFileReadIntero(f, SHAPE_LITTLE_ENDIAN);  // version
        int32_t type = ShapeFileReadIntero(f, SHAPE_LITTLE_ENDIAN);
        if (type == SHP_POINT_ZM || type == SHP_POLYLINE_ZM || type == SHP_POLYGON_ZM || type == SHP_MULTIPOINT_ZM) {
            if (!StandardZTypeHasM(f)) type = ZOnlyCode(type);
        }
        // Written only when the file code matches, so the caller should preset it. It may receive
        // a type that is not accepted, in which case the result is FEATURE_NONE.
        if (shapeType) *shapeType = static_cast<EnumShapeType>(type);
        result = GetFeatureTypeFromShapeType(type);
    }
    std::fclose(f);
    return result;
}

CString ShapeSiblingPath(const char* path, const char* extension)
{
    return ReplaceFileExtension(path, extension);
}

// --- attribute table ------------------------------------------------------------

void MakeUniqueFieldNames(CArray<_ADO_FIELD>& fields)
{
    const int n = fields.GetSize();
    for (int i = 1; i < n; ++i) {
        // The counter is added to the name as already changed, and the scan goes on from there:
        // three fields called AREA become AREA, AREA1 and AREA12.
        long counter = 1;
        for (int j = 0; j < i; ++j) {
            if (fields[i].strName == fields[j].strName) {
                CString name;
                name.Format("%s%ld", fields[i].strName.Left(9).c_str(), counter++);
                fields[i].strName = name;
            }
        }
    }
    // Names are stored cut to 10 characters: keep those unique as well.
    std::vector<std::string> stored;
    for (int i = 0; i < n; ++i) {
        std::string cut = fields[i].strName.Left(10).str();
        bool clash = std::find(stored.begin(), stored.end(), cut) != stored.end();
        // The suffix takes its room from the ten characters: after POPULATION_A, the name
        // POPULATION_B becomes POPULATIO1. Long names that do not clash keep their full length in
        // fields.
        for (long counter = 1; clash; ++counter) {
            const std::string suffix = std::to_string(counter);
            cut = fields[i].strName.Left(static_cast<int>(10 - suffix.size())).str() + suffix;
            clash = std::find(stored.begin(), stored.end(), cut) != stored.end();
            if (!clash) fields[i].strName = cut;
        }
        stored.push_back(cut);
    }
}

// Type 8 counts as numeric, in line with the N column CreateShapeDbfTable gives it; 6, 7, 11 and
// 133 do not.
bool IsNumericAdoType(long t)
{
    switch (t) {
    case 0: case 2: case 3: case 4: case 5: case 8: case 9: case 10: case 12: case 13: case 14:
    case 16: case 17: case 18: case 19: case 20: case 21: case 64: case 72: case 128: case 131:
    case 132: case 134: case 135: case 136: case 138: case 139: case 204: case 205:
        return true;
    default:
        return false;
    }
}

namespace {

struct DbfFieldKind {
    char type;
    int width;
    int decimals;
};

int TextWidth(long size)
{
    // Clamped while still a long, so a huge size cannot wrap in the cast; zero or negative sizes
    // give width 1.
    return static_cast<int>(std::clamp<long>(size, 1, 254));
}

}  // namespace

// A name fits if it survives the trip to code page 1252 and back unchanged. One that is not valid
// UTF-8 passes without that test.
bool ShapeFieldNameFits(const CString& name)
{
    const std::string utf8 = name.str();
    return !IsValidUtf8(utf8) || Cp1252ToUtf8(Utf8ToCp1252(utf8)) == utf8;
}

CString ShapeStoredFieldName(const CString& name)
{
    // The cut comes after the conversion, so it counts stored bytes: an accented letter takes one
    // of the ten, not two, and cannot be split. CreateShapeDbfTable cuts the same way.
    return CString(Cp1252ToUtf8(Utf8ToCp1252(name.str()).substr(0, 10)));
}

dbf_file* CreateShapeDbfTable(dbf_file* table, const char* path, CArray<_ADO_FIELD>& fields)
{
    if (!table) return nullptr;
    std::vector<DbfFieldKind> kinds;
    DbfFieldKind previous{'C', 254, 0};  // a first field of an unknown type
    for (auto& field : fields) {
        // A type the switch does not know keeps the kind of the field before it: after a double it
        // becomes N 20.8.
        DbfFieldKind k = previous;
        switch (field.lType) {
        case 0: case 2: case 3: case 8: case 9: case 10: case 12: case 13: case 16: case 17: case 18: case 19:
        case 64: case 72: case 128: case 132: case 134: case 136: case 138: case 139:
        case 204: case 205:
            k = {'N', 10, 0};
            break;
        // Both -9223372036854775808 and 18446744073709551615 are 20 characters long, which sets
        // the width.
        case 20: case 21:
            // 64-bit integers: every value, sign included, has its digits.
            k = {'N', 20, 0};
            break;
        case 4: case 5: case 14: case 131:
            k = {'N', 20, 8};
            break;
        case 7: case 133: case 135:
            // Dates (and the day of timestamps) as dBase dates, YYYYMMDD.
            k = {'D', 8, 0};
            break;
        case 6: case 11:
            k = {'C', TextWidth(field.lSize), 0};
            break;
        case 129: case 130: case 200: case 201: case 202: case 203:
            // This cut changes the caller's field list too, whereas types 6 and 11 only have the
            // column width limited.
            if (field.lSize > 254) field.lSize = 254;
            k = {'C', TextWidth(field.lSize), 0};
            break;
        default:
            break;
        }
        kinds.push_back(k);
        previous = k;
    }
    int recordLength = 0;
    for (auto& k : kinds) recordLength += k.width;
    if (!DBFALLOC(table, static_cast<int>(kinds.size()), recordLength)) return nullptr;
    for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
        const std::string name = Utf8ToCp1252(fields[i].strName.str()).substr(0, 10);
        // Table columns count from 1, while fields and kinds count from 0.
        if (DBFLDSET(table, i + 1, name.c_str(), kinds[static_cast<size_t>(i)].type, kinds[static_cast<size_t>(i)].width,
                     kinds[static_cast<size_t>(i)].decimals) != 0) {
            DBFFREE(table);
            return nullptr;
        }
    }
    return DBFOPEN(table, "", ShapeNativePath(path).c_str());
}
