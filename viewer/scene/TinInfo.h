// What a model knows about its terrain before any tile exists: the size of
// its tile grid, its extent and counts, its blob size, and one information
// record per tile at the base level, level 3 and level 4, each level in a
// keyed pool under the tile key x x 10000 + y. Read from the model's TIN
// description (an ini text, or the compact element records it may carry),
// finest level first, since each coarser record finds its children by key.
#pragma once

#include <cstdint>

#include "scene/BlobBaseInfo.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4Info.h"
#include "scene/MyAvl.h"

using BOOL = int;

class CMemoryIniFile;
class CThread;

class CTinInfo {
public:
    // Largest tile grid a description may declare: at most this many base
    // cells, and at most kMaxGridSide along x and along y (so that the tile
    // keys x x 10000 + y stay distinct). A larger grid is refused before any
    // pool is sized from it.
    static constexpr uint32_t kMaxGridSide = 10000;
    static constexpr uint64_t kMaxGridCells = 1u << 20;

    CTinInfo() = default;
    ~CTinInfo() { Reset(); }
    CTinInfo(const CTinInfo&) = delete;
    CTinInfo& operator=(const CTinInfo&) = delete;

    // Clears every value and reads the description: the model values from
    // the compact header or from section "ALL" (ElementsX, ElementsY, the
    // extent, Tolerance, nPoints and nTriangles required), then the three
    // pools. FALSE (everything cleared) when a required value is missing,
    // the grid is too large, or no base or level-3 record can be read. The
    // thread (may be null) is throttled between steps.
    BOOL Read(CThread* thread, const CMemoryIniFile& description, double tinCellSize, uint32_t tinMaxTextureDimension);
    // One pool each, filled from the grid; FALSE (everything cleared) when no
    // record of the level can be read.
    BOOL ReadInfoFromAllBlobBase(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                 uint32_t tinMaxTextureDimension);
    BOOL ReadInfoFromAllBlobTS3(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                uint32_t tinMaxTextureDimension);
    BOOL ReadInfoFromAllBlobTS4(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                uint32_t tinMaxTextureDimension);
    // All values 0 and the three pools emptied.
    void Reset();

    // 1 when BlobSize > 0 and BlobSize + 0.499, truncated, is even.
    static int32_t IsEvenBlobSize(double blobSize);
    // The level-3 and level-4 grid sizes along one axis for a base size.
    static uint32_t TS3GridSize(uint32_t elements) { return (elements + 3) / 4; }
    static uint32_t TS4GridSize(uint32_t elements) { return ((elements + 3) / 4 + 3) / 4; }

    uint32_t ElementsX = 0, ElementsY = 0;
    double xMin = 0, yMin = 0, zMin = 0, xMax = 0, yMax = 0, zMax = 0;
    double Tolerance = 0;
    uint32_t nPoints = 0, nTriangles = 0;
    double BlobSize = 0;
    int32_t m_bEvenBlobSize = 0;
    uint32_t nPoints_1 = 0, nTriangles_1 = 0, nPoints_2 = 0, nTriangles_2 = 0;
    uint32_t nPoints_3 = 0, nTriangles_3 = 0, nPoints_4 = 0, nTriangles_4 = 0;

    CMyAvl<CBlobBaseInfo> m_BlobsBaseInfo;
    CMyAvl<CBlobTS3Info> m_BlobsTS3Info;
    CMyAvl<CBlobTS4Info> m_BlobsTS4Info;

private:
    void ClearValues();
    bool GridFits() const;
};
