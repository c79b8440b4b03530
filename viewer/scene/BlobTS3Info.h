// What a model knows about one level-3 tile (a block of 4 x 4 base cells)
// before the tile exists, built from the base records of its block.
#pragma once

#include "scene/BlobBaseInfo.h"
#include "scene/BlobBlockInfo.h"

class CBlobTS3Info : public CBlobBlockInfo<CBlobTS3Info, CBlobBaseInfo> {
public:
    CBlobTS3Info() = default;

private:
    friend class CBlobBlockInfo<CBlobTS3Info, CBlobBaseInfo>;
    static constexpr int kLevel = 3;
    static constexpr int kAreaCells = 16;
    void ClearLevel() {}
    // The texture covers the whole block, also where cells are missing.
    void TakeBlockGeoref(const CBlobBaseInfo& base, int dx, int dy, double blobSize)
    {
        xMinTextGeoref = base.xMinTextGeoref - dx * blobSize;
        yMaxTextGeoref = base.yMaxTextGeoref + (3 - dy) * blobSize;
        width = height = 4 * blobSize;
    }
    void CountChild(const CBlobBaseInfo&, BOOL) {}
};
