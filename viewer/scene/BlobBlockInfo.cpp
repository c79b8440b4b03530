/*
 * Builds the record of a 4 x 4 block by looking up each cell's record in the pool, widening the
 * extent over those found and collecting their keys, then takes the mesh counts from the
 * description. What differs between levels comes from Self, reached by a static downcast with no
 * virtual call. A level-4 Build looks up level-3 records, so those must be in the pool first.
 */
#include "scene/BlobBlockInfo.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "MemoryIniFile.h"
#include "Thread.h"
#include "scene/BlobBaseInfo.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4Info.h"

template <class Self, class ChildInfo>
void CBlobBlockInfo<Self, ChildInfo>::Empty()
{
    m_strName.Empty();
    x = y = m_nKey = -1;
    self().ClearLevel();
    xMin = yMin = zMin = xMax = yMax = zMax = 0;
    nPoints = nTriangles = 0;
    xMinTextGeoref = yMaxTextGeoref = width = height = 0;
    m_dArea = 0;
    m_ChildKeys.vec().clear();
    m_ChildKeys.vec().shrink_to_fit();
}

template <class Self, class ChildInfo>
BOOL CBlobBlockInfo<Self, ChildInfo>::Build(CThread* thread, int X, int Y, const CMemoryIniFile& description,
                                            double blobSize, double areaUnit, BOOL evenBlobSize,
                                            const CMyAvl<ChildInfo>& pool)
{
    m_ChildKeys.vec().clear();
    // The block's cells and the record itself must have 32-bit keys.
    if (X < 0 || Y < 0 || (static_cast<int64_t>(X) * 4 + 3) * 10000 + static_cast<int64_t>(Y) * 4 + 3 > INT32_MAX) {
        // The test uses the block's highest cell, (4X+3, 4Y+3), so the 15 others and X * 10000 + Y
        // fit too. For X = 53686 the last Y allowed is 3411.
        Empty();
        return FALSE;
    }
    // CountChild may add up over the loop, so a record built a second time must start from cleared
    // level members.
    self().ClearLevel();
    bool found = false;
    for (int dx = 0; dx < 4; ++dx) {
        if (thread) thread->Throttle();
        for (int dy = 0; dy < 4; ++dy) {
            const int32_t key = (4 * X + dx) * 10000 + (4 * Y + dy);
            const ChildInfo* child = pool.Lookup(key);
            if (!child) continue;
            if (!found) {
                found = true;
                xMin = child->xMin;
                yMin = child->yMin;
                zMin = child->zMin;
                xMax = child->xMax;
                yMax = child->yMax;
                zMax = child->zMax;
                if (evenBlobSize) self().TakeBlockGeoref(*child, dx, dy, blobSize);
            } else {
                xMin = std::min(xMin, child->xMin);
                yMin = std::min(yMin, child->yMin);
                zMin = std::min(zMin, child->zMin);
                xMax = std::max(xMax, child->xMax);
                yMax = std::max(yMax, child->yMax);
                zMax = std::max(zMax, child->zMax);
            }
            self().CountChild(*child, evenBlobSize);
            m_ChildKeys.Add(static_cast<unsigned>(key));
        }
    }
    if (!found) {
        Empty();
        return FALSE;
    }
    if (!evenBlobSize) {
        xMinTextGeoref = xMin;
        yMaxTextGeoref = yMax;
        width = xMax - xMin;
        height = yMax - yMin;
    }
    m_ChildKeys.vec().shrink_to_fit();
    // Divided by the number of base cells, the measure stays comparable between levels: a full
    // level-3 block of 400 x 400 with areaUnit 1000 gives 10, as does each of its 100 x 100 cells.
    m_dArea = (yMax - yMin) * (xMax - xMin) / (Self::kAreaCells * areaUnit);

    constexpr int level = Self::kLevel;
    if (description.IsTinInfo()) {
        // Cell (X, Y) of this level shares its element with base cell (X, Y); the index into
        // NPoints picks the level.
        const CTinInfoElement& e =
            description.GetTinInfoElement(CMemoryIniFile::TinInfoKey(static_cast<unsigned>(X), static_cast<unsigned>(Y)));
        if (e.NPoints[level] == 0) {
            Empty();
            return FALSE;
        }
        nPoints = e.NPoints[level];
        nTriangles = e.NTriangles[level];
    } else {
        char section[40], points[16], triangles[16];
        std::snprintf(section, sizeof section, "El_%d_%d", X, Y);
        std::snprintf(points, sizeof points, "nPoints_%d", level);
        std::snprintf(triangles, sizeof triangles, "nTriangles_%d", level);
        UINT value = 0;
        if (description.ReadUInt(section, points, value)) nPoints = static_cast<int32_t>(value);
        if (description.ReadUInt(section, triangles, value)) nTriangles = static_cast<int32_t>(value);
    }
    x = X;
    y = Y;
    m_nKey = X * 10000 + Y;
    return TRUE;
}

// The member bodies are visible only here, so each level's record needs its own instantiation for
// other files to link.
template class CBlobBlockInfo<CBlobTS3Info, CBlobBaseInfo>;
template class CBlobBlockInfo<CBlobTS4Info, CBlobTS3Info>;
