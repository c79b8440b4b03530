// The grouping state of SQL_FC_Group: features sorted by (grouping value,
// grid cell) into in-memory buffers that are appended to plain cell files
// whenever enough payload was buffered, so inputs larger than memory group in
// two passes. One process-wide instance: one grouping runs at a time.
//
// Each grouping value has its own private temporary folder; each cell of a
// value up to five files "X<column>Y<row>.D/.X/.Y/.Z/.M" in it: raw
// little-endian uint32 part vertex counts and doubles, append-only.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "CString.h"
#include "Collections.h"
#include "OrxExport.h"

// The group gathered since the last flush.
class QZORX_API CGroupCellBuffer {
public:
    CString value;
    int32_t column = 0;
    int32_t row = 0;
    CUIntArray parts;
    CArray<double> X, Y, Z, M;

    // Appends the buffer to its cell files, making the value's folder first
    // when it has none; a new .D file enters cellFiles. Throws
    // CGroupCellError when a file cannot be written whole.
    int AppendToCellFiles(CMapStringToString& valueFolders, CMapStringToString& folderValues,
                          CStringArray& cellFiles);
};

// A cell file that cannot be written or read back consistently, or a
// coordinate outside the 32-bit cell range: the grouping cannot go on without
// losing or misaligning parts.
class QZORX_API CGroupCellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run that would write more cells or temporary bytes than its bound: the
// message says which and how much.
class QZORX_API CGroupBoundError : public CGroupCellError {
public:
    using CGroupCellError::CGroupCellError;
};

QZORX_API extern const char* const kGroupCellFilesError;   // "Error in temporary cell files."
QZORX_API extern const char* const kGroupGridError;        // "Coordinate outside the grouping grid."

// Empties the state and deletes every temporary folder made so far. While a
// folder exists, SIGINT, SIGTERM and SIGHUP remove the folders before they
// take their course.
QZORX_API void ResetFeatureGrouping();
// The grid of the run: origin and cell size.
QZORX_API void SetGroupGrid(double originX, double originY, double cellSize);
// Buffered mebibytes that trigger a flush (50 by default).
QZORX_API void SetGroupFlushMegabytes(double megabytes);
QZORX_API double GroupFlushMegabytes();

// The most grid cells one feature may fill: the key "MaxCellsPerFeature"
// of the section "Grouping" of "qzorx.ini" in the profile folder, 1000000
// when missing or not a positive number. A cell size in the wrong units
// would otherwise fill the disk with cell files.
QZORX_API long long GroupCellLimit();
// The bound of a whole run: the groups (value and cell) it may write, and the
// mebibytes its cell files may take in the temporary folder (counted in whole
// blocks of its file system). The keys "MaxCellsPerRun" and
// "MaxTemporaryMegabytes" of the section "Grouping" of "qzorx.ini"; 1000000
// cells and 1024 MiB when missing or not positive.
struct GroupRunLimits {
    long long cells = 1000000;
    double megabytes = 1024;
};
QZORX_API GroupRunLimits GroupRunLimitsSetting();
// Puts the bound in force until the next reset (none by default). The bytes
// are held below nine tenths of the room left in the temporary folder too.
QZORX_API void SetGroupRunLimits(const GroupRunLimits& limits);

// The cells of the feature's bounding box (0 for no vertices).
QZORX_API long long GroupCellCount(const CArray<double>& X, const CArray<double>& Y);

QZORX_API int32_t GroupCellColumn(double x);
QZORX_API int32_t GroupCellRow(double y);
// The cell range of the vertices' bounding box. False for no vertices.
QZORX_API bool GetGroupCellRange(const CArray<double>& X, const CArray<double>& Y, int32_t& column0,
                                 int32_t& column1, int32_t& row0, int32_t& row1);
// Adds the feature to every cell of its bounding box, columns outer, rows
// inner. A feature without vertices is skipped (false). Throws
// CGroupBoundError, keeping nothing of the feature, when the run's bound in
// force would be passed with it.
QZORX_API bool AddFeatureToGroupCells(const CUIntArray& parts, const CArray<double>& X, const CArray<double>& Y,
                                      const CArray<double>& Z, const CArray<double>& M, const CString& value);
QZORX_API void AddFeatureToGroupCell(const CUIntArray& parts, const CArray<double>& X, const CArray<double>& Y,
                                     const CArray<double>& Z, const CArray<double>& M, int32_t column, int32_t row,
                                     const CString& value);
QZORX_API void FlushGroupCellBuffers();
// Reads one group back whole. Throws CGroupCellError when a file is missing
// or the coordinate counts disagree with the part counts.
QZORX_API void ReadGroupCellFiles(const CString& dPath, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                  CArray<double>& Z, CArray<double>& M, CString& value);

// The .D files in order of creation: one per group.
QZORX_API const CStringArray& GroupCellFiles();
// Temporary folders made so far, one per grouping value.
QZORX_API CStringArray GroupFolders();
// Number of flushes since the reset.
QZORX_API long GroupFlushCount();
