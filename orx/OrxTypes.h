// The vocabulary shared by every vector source, reader and writer: shape and
// feature kinds, search and selection modes, attribute data types.
#pragma once

#include <cstdint>

#include "OrxExport.h"
#include "Qzclip.h"  // POINT

// Geometry code of a source: the shapefile shape type codes plus four codes
// of the system's own for Z without M (9, 10, 19, 20).
enum EnumShapeType : int32_t {
    SHP_NULL = 0,
    SHP_POINT = 1,
    SHP_POLYLINE = 3,
    SHP_POLYGON = 5,
    SHP_MULTIPOINT = 8,
    SHP_POINT_Z = 9,
    SHP_POLYLINE_Z = 10,
    SHP_POINT_ZM = 11,
    SHP_POLYLINE_ZM = 13,
    SHP_POLYGON_ZM = 15,
    SHP_MULTIPOINT_ZM = 18,
    SHP_POLYGON_Z = 19,
    SHP_MULTIPOINT_Z = 20,
    SHP_POINT_M = 21,
    SHP_POLYLINE_M = 23,
    SHP_POLYGON_M = 25,
    SHP_MULTIPOINT_M = 28,
};

// Kind of features: multipoints are points; only the shape type tells them apart.
enum EnumFeatureType : int32_t {
    FEATURE_NONE = 0,
    FEATURE_POINT = 1,
    FEATURE_LINE = 2,
    FEATURE_POLYGON = 3,
};

// 0: the client receives the geometry; 1: its box; other values: nothing.
enum ORX_RangeSearchMode : int32_t {
    ORX_SEARCH_GEOMETRY = 0,
    ORX_SEARCH_EXTENT = 1,
};

// 0: the feature touches the area; 1: it lies entirely inside it.
enum ORX_SelectionModeEnum : int32_t {
    ORX_SELECT_TOUCH = 0,
    ORX_SELECT_INSIDE = 1,
};

// The attribute data types, with the values of the database layer's types.
enum ORX_DataTypeEnum : int32_t {
    ORX_adEmpty = 0,
    ORX_adSmallInt = 2,
    ORX_adInteger = 3,
    ORX_adSingle = 4,
    ORX_adDouble = 5,
    ORX_adCurrency = 6,
    ORX_adDate = 7,
    ORX_adBSTR = 8,
    ORX_adBoolean = 11,
    ORX_adDecimal = 14,
    ORX_adTinyInt = 16,
    ORX_adUnsignedTinyInt = 17,
    ORX_adUnsignedSmallInt = 18,
    ORX_adUnsignedInt = 19,
    ORX_adBigInt = 20,
    ORX_adUnsignedBigInt = 21,
    ORX_adChar = 129,
    ORX_adWChar = 130,
    ORX_adNumeric = 131,
    ORX_adDBDate = 133,
    ORX_adVarNumeric = 139,
    ORX_adVarChar = 200,
    ORX_adLongVarChar = 201,
    ORX_adVarWChar = 202,
    ORX_adLongVarWChar = 203,
};

// How an update ends: 0 commit, anything else rolls back.
enum _ORX_EndMode : int32_t {
    ORX_END_COMMIT = 0,
    ORX_END_ROLLBACK = 1,
};

// What a committed update does to a feature class's stored extent.
enum _ORX_ExtentUpdateMode : int32_t {
    ORX_EXTENT_KEEP = 0,
    ORX_EXTENT_ENLARGE = 1,
    ORX_EXTENT_RECOMPUTE = 2,
};

// Reference-system code meaning "no particular system".
constexpr int ORX_SYSTEM_NONE = 1000;

// Largest double: minimums of an empty box hold it, maximums its negative.
constexpr double ORX_EMPTY_MIN = 1.7976931348623157e308;
constexpr double ORX_EMPTY_MAX = -1.7976931348623157e308;

// One point converted in place from one reference system to another.
using OrxConversionFunction = void (*)(int from, int to, double* x, double* y);
