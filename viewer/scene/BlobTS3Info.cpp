/*
 * Condenses the base records of a 4 x 4 block into one level-3 record. One pass over the cells
 * widens the extent, places the texture and lists the keys found; the area and mesh counts follow
 * from that and from the description. The base records must be in the pool before Build runs.
 */
#include "scene/BlobTS3Info.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "MemoryIniFile.h"
#include "Thread.h"
#include "scene/BlobBaseInfo.h"

void CBlobTS3Info::Empty()
{
    // The fields are reset one by one, so a field added to the record needs a line here.
    m_strName.Empty();
    x = y = m_nKey = -1;
    xMin = yMin = zMin = xMax = yMax = zMax = 0;
    nPoints = nTriangles = 0;
    xMinTextGeoref = yMaxTextGeoref = width = height = 0;
    m_dArea = 0;
    m_ChildKeys.vec().clear();
    m_ChildKeys.vec().shrink_to_fit();
}

BOOL CBlobTS3Info::Build(CThread* thread, int X, int Y, const CMemoryIniFile& description, double blobSize,
                         double areaUnit, BOOL evenBlobSize, const CMyAvl<CBlobBaseInfo>& basePool)
{
    // Keys are appended below, so those of an earlier Build must go first.
    m_ChildKeys.vec().clear();
    // The block's cells and the record itself must have 32-bit keys.
    if (X < 0 || Y < 0 || (static_cast<int64_t>(X) * 4 + 3) * 10000 + static_cast<int64_t>(Y) * 4 + 3 > INT32_MAX) {
        Empty();
        return FALSE;
    }
    bool found = false;
    for (int dx = 0; dx < 4; ++dx) {
        if (thread) thread->Throttle();
        for (int dy = 0; dy < 4; ++dy) {
            const int32_t key = (4 * X + dx) * 10000 + (4 * Y + dy);
            const CBlobBaseInfo* base = basePool.Lookup(key);
            if (!base) continue;
            if (!found) {
                found = true;
                xMin = base->xMin;
                yMin = base->yMin;
                zMin = base->zMin;
                xMax = base->xMax;
                yMax = base->yMax;
                zMax = base->zMax;
                if (evenBlobSize) {
                    // The texture covers the whole block, also where cells are missing.
                    xMinTextGeoref = base->xMinTextGeoref - dx * blobSize;
                    // Y grows upwards, so the block's top is the upper edge of row dy = 3. With
                    // blobSize 100 and a first cell at dx = 1, dy = 2 whose corner is (900, 700),
                    // the block's corner is (800, 800) and its width 400.
                    yMaxTextGeoref = base->yMaxTextGeoref + (3 - dy) * blobSize;
                    width = height = 4 * blobSize;
                }
            } else {
                xMin = std::min(xMin, base->xMin);
                yMin = std::min(yMin, base->yMin);
                zMin = std::min(zMin, base->zMin);
                xMax = std::max(xMax, base->xMax);
                yMax = std::max(yMax, base->yMax);
                zMax = std::max(zMax, base->zMax);
            }
            m_ChildKeys.Add(static_cast<unsigned>(key));
        }
    }
    if (!found) {
        Empty();
        return FALSE;
    }
    if (!evenBlobSize) {
        // Here the texture spans just the extent of the cells found, so missing rim cells make it
        // smaller.
        xMinTextGeoref = xMin;
        yMaxTextGeoref = yMax;
        width = xMax - xMin;
        height = yMax - yMin;
    }
    m_ChildKeys.vec().shrink_to_fit();
    m_dArea = (yMax - yMin) * (xMax - xMin) / (16 * areaUnit);

    if (description.IsTinInfo()) {
        const CTinInfoElement& e =
            description.GetTinInfoElement(CMemoryIniFile::TinInfoKey(static_cast<unsigned>(X), static_cast<unsigned>(Y)));
        if (e.NPoints[3] == 0) {
            // A block with base cells but no level-3 points is refused, which discards all that
            // the loop has gathered.
            Empty();
            return FALSE;
        }
        nPoints = e.NPoints[3];
        nTriangles = e.NTriangles[3];
    } else {
        char section[40];
        std::snprintf(section, sizeof section, "El_%d_%d", X, Y);
        UINT value = 0;
        // In the text form a missing count is no refusal; the field keeps the value it had.
        if (description.ReadUInt(section, "nPoints_3", value)) nPoints = static_cast<int32_t>(value);
        if (description.ReadUInt(section, "nTriangles_3", value)) nTriangles = static_cast<int32_t>(value);
    }
    x = X;
    y = Y;
    m_nKey = X * 10000 + Y;
    return TRUE;
}
