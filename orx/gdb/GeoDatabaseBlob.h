// The geometry column of a GeoDatabase feature class: one shape record
// content (shapefile layout, no record header, little-endian) per feature,
// in the shape-type code of the class. Codes 9, 10, 19 and 20 carry a Z
// section without an M section; the others follow the shapefile standard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Collections.h"
#include "OrxExport.h"
#include "OrxTypes.h"

// Which families and sections a code has.
QZORX_API bool GeoDatabaseBlobCodeIsKnown(int32_t code);
QZORX_API bool GeoDatabaseBlobCodeHasZ(int32_t code);
QZORX_API bool GeoDatabaseBlobCodeHasM(int32_t code);

// What the encoder derives from the coordinates besides the bytes.
struct GeoDatabaseBlobMeasures {
    double xmin = 1e38, ymin = 1e38, xmax = -1e38, ymax = -1e38;
    double zmin = 1e38, zmax = -1e38, mmin = 1e38, mmax = -1e38;
    double length = 0;  // polylines and polygons
    double area = 0;    // polygons
};

// Builds the blob of a feature. partSizes holds the point count of each part
// (polylines and polygons); X and Y always, Z for Z codes and M for M codes
// must hold the points. False (blob empty) for an unknown code, a missing
// array, or arrays shorter than the points the parts count.
QZORX_API bool GeoDatabaseEncodeBlob(EnumShapeType code, const CUIntArray& partSizes, const CArray<double>& X,
                                     const CArray<double>& Y, const CArray<double>& Z, const CArray<double>& M,
                                     std::vector<unsigned char>& blob, GeoDatabaseBlobMeasures* measures = nullptr);

// Length of a polyline or polygon: every part's consecutive segments; a ring
// contributes its closing segment only when its last point repeats its first.
QZORX_API double GeoDatabaseLineLength(const CUIntArray& partSizes, const CArray<double>& X, const CArray<double>& Y);
// Area of a polygon: the first ring's area minus that of every further ring,
// each taken as an absolute value whatever its orientation.
QZORX_API double GeoDatabasePolygonArea(const CUIntArray& partSizes, const CArray<double>& X, const CArray<double>& Y);

// The extent stored in a blob: the point itself for point codes, the box at
// offset 4 otherwise. False for an unknown code or a blob too short to hold it.
QZORX_API bool GeoDatabaseBlobExtent(const unsigned char* blob, size_t size, double& xmin, double& ymin, double& xmax,
                                     double& ymax);

// The extent GeoDatabaseDecodeBlob would give a blob of `size` bytes, from
// its first prefixSize bytes: 1 with the extent when the whole blob decodes,
// 0 when it would not decode, -1 when those bytes cannot tell (the header
// or the part starts of a blob go beyond them).
QZORX_API int GeoDatabaseBlobPrefixExtent(const unsigned char* prefix, size_t prefixSize, size_t size, double& xmin,
                                          double& ymin, double& xmax, double& ymax);

// A decoded feature: part sizes and coordinate arrays as the sources hold
// them; Z and M stay empty when the blob's own code has no such section.
struct GeoDatabaseBlobGeometry {
    EnumShapeType code = SHP_NULL;
    CUIntArray parts;
    CArray<double> X, Y, Z, M;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    double zmin = 0, zmax = 0, mmin = 0, mmax = 0;
};

// Reads a blob. False (no geometry) for an unknown code, counts that are
// negative or need more bytes than the blob holds, and part starts that do
// not rise from 0 within the point count.
QZORX_API bool GeoDatabaseDecodeBlob(const unsigned char* blob, size_t size, GeoDatabaseBlobGeometry& geometry);
