// The native vector file set: one theme in four sibling files.
//   ".orx"  400-byte header, the feature records in feature order, then the
//           generalised level blocks of lines and polygons;
//   ".oro"  one record per feature: quantized box, int64 ".orx" offset, one
//           uint32 offset per level into its level block (24 + 4 L bytes);
//   ".ori"  spatial index with 32-byte records (grid of points for point
//           themes, R-tree of feature boxes otherwise);
//   ".orb"  attribute database, table "Attributes", whose first column
//           "OrbalCounter" holds the feature number.
// Coordinates are stored as unsigned 32-bit step counts from an origin:
// q = int((v - origin) / resolution + 0.5), read back as q * resolution + origin.
// Everything is little-endian, without padding.
#pragma once

#include <cstdint>
#include <cstring>

#include "CString.h"
#include "OrxTypes.h"

constexpr uint32_t ORBAL_MAGIC = 0x030387DD;
constexpr uint32_t ORBAL_VERSION = 1;
constexpr int ORBAL_HEADER_SIZE = 400;
constexpr int ORBAL_INDEX_RECORD_SIZE = 32;
constexpr int ORBAL_MAX_LEVELS = 4;

// What a shape type code implies for the set.
struct OrbalShapeInfo {
    int featureClass = 0;  // 1 point or multipoint, 2 line, 3 polygon
    int indexType = 2;     // 1 grid of points, 0 R-tree
    bool hasZ = false;
    bool hasM = false;
    bool singlePoint = false;  // record form "point"
    bool multiPoint = false;   // record form "multipoint"
};

// False for a code that is none of the sixteen.
QZORX_API bool OrbalShapeInfoOf(int code, OrbalShapeInfo* info);

// Step count of v; false when the value cannot be stored (not finite, below
// the origin or beyond 2^32 - 1 steps).
inline bool OrbalQuantize(double v, double origin, double resolution, uint32_t* q)
{
    const double steps = (v - origin) / resolution + 0.5;
    if (!(steps >= 0.0 && steps < 4294967296.0)) return false;
    *q = static_cast<uint32_t>(steps);
    return true;
}

inline double OrbalDequantize(uint32_t q, double origin, double resolution)
{
    return static_cast<double>(q) * resolution + origin;
}

// The ".orx" header in its fields.
struct QZORX_API COrbalHeader {
    uint32_t magic = ORBAL_MAGIC;
    uint32_t version = ORBAL_VERSION;
    uint32_t featureClass = 0;
    uint32_t shapeType = 0;
    uint32_t indexType = 0;
    double originX = 0, originY = 0, resolution = 0;
    double xmin = ORX_EMPTY_MIN, ymin = ORX_EMPTY_MIN, xmax = ORX_EMPTY_MAX, ymax = ORX_EMPTY_MAX;
    double zmin = ORX_EMPTY_MIN, zmax = ORX_EMPTY_MAX, mmin = ORX_EMPTY_MIN, mmax = ORX_EMPTY_MAX;
    uint32_t levels = 0;
    uint32_t indexRecordSize = ORBAL_INDEX_RECORD_SIZE;
    uint32_t firstRecord = ORBAL_HEADER_SIZE;
    int64_t levelStart[ORBAL_MAX_LEVELS] = {0, 0, 0, 0};
    double tolerance[ORBAL_MAX_LEVELS] = {0, 0, 0, 0};
    uint32_t featureCount = 0;

    // The 400 bytes; the bytes the format leaves free are zero.
    void Store(unsigned char* bytes) const;
    // False when the magic is wrong (the version is not checked).
    bool Load(const unsigned char* bytes);
};

// Size of an ".oro" record for a number of levels.
inline int OrbalOffsetRecordSize(int levels) { return 24 + 4 * levels; }

// The four files of the set named by path (its own extension is ignored).
struct QZORX_API COrbalPaths {
    CString orx, oro, ori, orb;
    explicit COrbalPaths(const char* path);
};
