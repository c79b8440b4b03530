/*
 * Condenses the level-3 records of a 4 x 4 block into one level-4 record, covering up to 16 x 16
 * base cells. Extents are merged from the children, the texture is placed from them, and mesh
 * counts come from the description. Because Build reads the children's key lists and sizes, the
 * level-3 records must be complete before it runs.
 */
#include "scene/BlobTS4Info.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "MemoryIniFile.h"
#include "Thread.h"
#include "scene/BlobTS3Info.h"

void CBlobTS4Info::Empty()
{
    m_strName.Empty();
    x = y = m_nKey = -1;
    m_nCount = 0;
    xMin = yMin = zMin = xMax = yMax = zMax = 0;
    nPoints = nTriangles = 0;
    xMinTextGeoref = yMaxTextGeoref = width = height = 0;
    m_dArea = 0;
    m_ChildKeys.vec().clear();
    m_ChildKeys.vec().shrink_to_fit();
}

BOOL CBlobTS4Info::Build(CThread* thread, int X, int Y, const CMemoryIniFile& description, double blobSize,
                         double areaUnit, BOOL evenBlobSize, const CMyAvl<CBlobTS3Info>& ts3Pool)
{
    m_ChildKeys.vec().clear();
    // The block's cells and the record itself must have 32-bit keys.
    if (X < 0 || Y < 0 || (static_cast<int64_t>(X) * 4 + 3) * 10000 + static_cast<int64_t>(Y) * 4 + 3 > INT32_MAX) {
        Empty();
        return FALSE;
    }
    // The loop adds to m_nCount, so it must start at 0 when a record is built again.
    m_nCount = 0;
    bool found = false;
    for (int dx = 0; dx < 4; ++dx) {
        if (thread) thread->Throttle();
        for (int dy = 0; dy < 4; ++dy) {
            // These are keys of level-3 cells: block (1, 2) looks up 40008 first and 70011 last.
            const int32_t key = (4 * X + dx) * 10000 + (4 * Y + dy);
            const CBlobTS3Info* child = ts3Pool.Lookup(key);
            if (!child) continue;
            if (!found) {
                found = true;
                xMin = child->xMin;
                yMin = child->yMin;
                zMin = child->zMin;
                xMax = child->xMax;
                yMax = child->yMax;
                zMax = child->zMax;
                if (evenBlobSize) {
                    // A level-3 cell is 4 * blobSize wide. With blobSize 100 and a first child at
                    // dx = 2, dy = 1 with corner (1800, 1200), the block's corner becomes (1000,
                    // 2000); a child width of 400 gives 1600.
                    xMinTextGeoref = child->xMinTextGeoref - dx * 4 * blobSize;
                    yMaxTextGeoref = child->yMaxTextGeoref + (3 - dy) * 4 * blobSize;
                    width = 4 * child->width;
                    height = 4 * child->height;
                }
            } else {
                xMin = std::min(xMin, child->xMin);
                yMin = std::min(yMin, child->yMin);
                zMin = std::min(zMin, child->zMin);
                xMax = std::max(xMax, child->xMax);
                yMax = std::max(yMax, child->yMax);
                zMax = std::max(zMax, child->zMax);
            }
            // With evenBlobSize the base cells under each child are counted, else the children:
            // three children with 16, 16 and 5 keys give 37 or 3.
            m_nCount += evenBlobSize ? child->m_ChildKeys.GetSize() : 1;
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
    // 256 is 16 level-3 cells of 16 base cells each.
    m_dArea = (yMax - yMin) * (xMax - xMin) / (256 * areaUnit);

    if (description.IsTinInfo()) {
        const CTinInfoElement& e =
            description.GetTinInfoElement(CMemoryIniFile::TinInfoKey(static_cast<unsigned>(X), static_cast<unsigned>(Y)));
        if (e.NPoints[4] == 0) {
            // Without level-4 points there is no record, even if children were found.
            Empty();
            return FALSE;
        }
        nPoints = e.NPoints[4];
        nTriangles = e.NTriangles[4];
    } else {
        char section[40];
        std::snprintf(section, sizeof section, "El_%d_%d", X, Y);
        UINT value = 0;
        if (description.ReadUInt(section, "nPoints_4", value)) nPoints = static_cast<int32_t>(value);
        if (description.ReadUInt(section, "nTriangles_4", value)) nTriangles = static_cast<int32_t>(value);
    }
    // The place and key are set only once no refusal can follow.
    x = X;
    y = Y;
    m_nKey = X * 10000 + Y;
    return TRUE;
}
