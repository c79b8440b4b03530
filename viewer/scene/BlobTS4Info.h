// What a model knows about one level-4 tile (a block of 4 x 4 level-3
// cells) before the tile exists, built from the level-3 records of its block.
// m_nCount is the number of base cells below (the sum of the children's
// child counts) with evenBlobSize, else the number of level-3 records found.
#pragma once

#include "scene/BlobBlockInfo.h"
#include "scene/BlobTS3Info.h"

class CBlobTS4Info : public CBlobBlockInfo<CBlobTS4Info, CBlobTS3Info> {
public:
    CBlobTS4Info() = default;

    int32_t m_nCount = 0;

private:
    friend class CBlobBlockInfo<CBlobTS4Info, CBlobTS3Info>;
    static constexpr int kLevel = 4;
    static constexpr int kAreaCells = 256;
    void ClearLevel() { m_nCount = 0; }
    void TakeBlockGeoref(const CBlobTS3Info& child, int dx, int dy, double blobSize)
    {
        xMinTextGeoref = child.xMinTextGeoref - dx * 4 * blobSize;
        yMaxTextGeoref = child.yMaxTextGeoref + (3 - dy) * 4 * blobSize;
        width = 4 * child.width;
        height = 4 * child.height;
    }
    void CountChild(const CBlobTS3Info& child, BOOL evenBlobSize)
    {
        m_nCount += evenBlobSize ? child.m_ChildKeys.GetSize() : 1;
    }
};
