// What a model knows about one level-4 tile (a block of 4 x 4 level-3
// cells) before the tile exists, built from the level-3 records of its block.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "scene/MyAvl.h"

using BOOL = int;

class CMemoryIniFile;
class CThread;
class CBlobTS3Info;

class CBlobTS4Info {
public:
    CBlobTS4Info() = default;

    // Back to the empty state; the child keys are emptied too.
    void Empty();

    // As CBlobTS3Info::Build one level up: the level-3 records of cells
    // 4X .. 4X+3 by 4Y .. 4Y+3 found in ts3Pool. m_nCount is the number of
    // base cells below (the sum of the children's child counts) with
    // evenBlobSize, else the number of level-3 records found.
    BOOL Build(CThread* thread, int X, int Y, const CMemoryIniFile& description, double blobSize, double areaUnit,
               BOOL evenBlobSize, const CMyAvl<CBlobTS3Info>& ts3Pool);

    CString m_strName;
    int32_t x = -1;
    int32_t y = -1;
    int32_t m_nKey = -1;
    int32_t m_nCount = 0;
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
