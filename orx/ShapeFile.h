// The shapefile set: ".shp" geometry, ".shx" record index and ".dbf"
// attributes, with the optional ".ndx" spatial index and ".att" long names.
// The helpers here are shared by every shapefile reader and writer.
//
// Headers (100 bytes, the same in ".shp" and ".shx" but for the length):
// file code 9994, five unused words and the length in 16-bit words, all
// big-endian; then little-endian version 1000, shape type, Xmin Ymin Xmax
// Ymax Zmin Zmax Mmin Mmax. Records: big-endian number and content length,
// then the little-endian content. ".shx" entries: big-endian offset and
// content length, both in 16-bit words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "AdoTypes.h"
#include "CString.h"
#include "Collections.h"
#include "DbfFile.h"
#include "OrxTypes.h"

constexpr int SHAPE_BIG_ENDIAN = 1001;
constexpr int SHAPE_LITTLE_ENDIAN = 1002;
constexpr int32_t SHAPE_FILE_CODE = 9994;
constexpr int32_t SHAPE_VERSION = 1000;
constexpr int SHAPE_HEADER_SIZE = 100;

QZORX_API CString GetShapeTypeName(EnumShapeType code);
// Geometry type of a database geometry column: 1 point, 2 multipoint, 3 polyline, 4 polygon.
QZORX_API CString GetFeatureTypeName(int geometryType);
QZORX_API EnumFeatureType GetFeatureTypeFromShapeType(int code);
QZORX_API void ShapeSwap4(void* bytes);
QZORX_API void ShapeSwap8(void* bytes);
QZORX_API int ShapeWriteIntero(std::FILE* file, int32_t value, int byteOrder);
QZORX_API int ShapeWriteDouble(std::FILE* file, double value, int byteOrder);
QZORX_API int32_t ShapeFileReadIntero(std::FILE* file, int byteOrder);
QZORX_API double ShapeFileReadDouble(std::FILE* file, int byteOrder);
// (size - 100) / 8 of the ".shx"; 0 when its size cannot be read.
QZORX_API long ShapeRecordCount(const char* shxPath);
// Whether a ".shp" of shpSize bytes can hold that many records: each takes at
// least 12 bytes (record header and shape type) after the 100-byte header.
// An index that claims more is damaged or forged and is not to be trusted.
QZORX_API bool ShapeRecordCountFits(long records, int64_t shpSize);
// Feature type of the set, its shape type in *shapeType; 0 when the file
// cannot be read or is no shapefile.
QZORX_API EnumFeatureType ShapeReadHeaderType(const char* shpPath, EnumShapeType* shapeType = nullptr);

// One of the sixteen accepted codes.
QZORX_API bool IsAcceptedShapeType(int code);
QZORX_API bool ShapeTypeHasZ(int code);
QZORX_API bool ShapeTypeHasM(int code);
QZORX_API bool IsSinglePointShapeType(int code);
QZORX_API bool IsMultiPointShapeType(int code);

// Makes the names of the list unique, as stored in the table: equal names
// get a counter after their first 9 characters, and names that would collide
// once cut to 10 characters get a counter within those 10. Changed names are
// written back into the list.
QZORX_API void MakeUniqueFieldNames(CArray<_ADO_FIELD>& fields);
// Whether Windows-1252, the code page of the sets written here, holds every
// character of the field name.
QZORX_API bool ShapeFieldNameFits(const CString& name);
// The name as the table keeps it: in Windows-1252, cut to 10 bytes (UTF-8).
QZORX_API CString ShapeStoredFieldName(const CString& name);
// Creates a table for writing from the field list (names in Windows-1252) (types mapped to dBase
// fields; text sizes above 254 lowered in the list). Null on failure.
QZORX_API dbf_file* CreateShapeDbfTable(dbf_file* table, const char* path, CArray<_ADO_FIELD>& fields);
// True for the field types written as numbers.
QZORX_API bool IsNumericAdoType(long type);

// A sibling of the set: same folder and title, the given extension. A path
// without a folder stays relative to the current folder.
CString ShapeSiblingPath(const char* path, const char* extension);
// The native path of a caller's path (either separator, drive letters,
// case-insensitive fall-back).
std::filesystem::path ShapeNativePath(const char* path);
