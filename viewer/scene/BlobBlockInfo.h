// What a model knows about one level-3 or level-4 tile (a block of 4 x 4
// tiles of the level below) before the tile exists, built from the records
// of its block. Self is the record class (CBlobTS3Info, CBlobTS4Info),
// ChildInfo the record of the level below. Self gives kLevel (the counts it
// reads), kAreaCells (base cells under the block, the area's divisor),
// ClearLevel() (its own members emptied), TakeBlockGeoref(child, dx, dy,
// blobSize) (the 4 x 4 block placed from the first child found, with
// evenBlobSize) and CountChild(child, evenBlobSize).
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "scene/MyAvl.h"

using BOOL = int;

class CMemoryIniFile;
class CThread;

template <class Self, class ChildInfo>
class CBlobBlockInfo {
public:
    // Back to the empty state; the child keys are emptied too.
    void Empty();

    // Builds the record of cell (X, Y) of this level from the records of
    // cells 4X .. 4X+3 by 4Y .. 4Y+3 found in pool: the widened extent, the
    // child keys in search order, the texture georeference (with
    // evenBlobSize the whole 4 x 4 block placed from the first cell found,
    // else the extent) and the level's counts. FALSE (record empty) when no
    // child record is found, or when the compact element of (X, Y) has no
    // point of this level. The thread (may be null) is throttled once a
    // column.
    BOOL Build(CThread* thread, int X, int Y, const CMemoryIniFile& description, double blobSize, double areaUnit,
               BOOL evenBlobSize, const CMyAvl<ChildInfo>& pool);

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

protected:
    CBlobBlockInfo() = default;

private:
    Self& self() { return static_cast<Self&>(*this); }
};
