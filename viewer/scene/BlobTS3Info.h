// What a model knows about one level-3 tile (a block of 4 x 4 base cells)
// before the tile exists, built from the base records of its block.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "scene/MyAvl.h"

using BOOL = int;

class CMemoryIniFile;
class CThread;
class CBlobBaseInfo;

class CBlobTS3Info {
public:
    CBlobTS3Info() = default;

    // Back to the empty state; the child keys are emptied too.
    void Empty();

    // Builds the record of level-3 cell (X, Y) from the base records of
    // cells 4X .. 4X+3 by 4Y .. 4Y+3 found in basePool: the widened extent,
    // the child keys in search order, the texture georeference (with
    // evenBlobSize the whole 4 x 4 block placed from the first cell found,
    // else the extent) and the level-3 counts. FALSE (record empty) when no
    // base record is found, or when the compact element of (X, Y) has no
    // level-3 point. The thread (may be null) is throttled once a column.
    BOOL Build(CThread* thread, int X, int Y, const CMemoryIniFile& description, double blobSize, double areaUnit,
               BOOL evenBlobSize, const CMyAvl<CBlobBaseInfo>& basePool);

    CString m_strName;
    int32_t x = -1;
    int32_t y = -1;
    int32_t m_nKey = -1;
    double xMin = 0, yMin = 0, zMin = 0, xMax = 0, yMax = 0, zMax = 0;
    int32_t nPoints = 0;
    int32_t nTriangles = 0;
    double xMinTextGeoref = 0;
    double yMaxTextGeoref = 0;
    double width = 0;
    double height = 0;
    double m_dArea = 0;
    CUIntArray m_ChildKeys;
};
