// The tile information a model's tile set can give by itself: the model
// values of a TIN description, a base tile's record from its section, and
// the records of level-3 and level-4 blocks made from the tiles loaded below
// them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "MemoryIniFile.h"
#include "Trace.h"
#include "scene/BlobBaseInfo.h"
#include "scene/BlobTS3Info.h"
#include "scene/BlobTS4Info.h"
#include "scene/Model.h"
#include "scene/TinInfo.h"
#include "scene/TinXXX.h"

namespace {

constexpr const char* kSource = "Tin";

// (cell size x maximum texture dimension) squared of the model; 0 when the
// model gives no size.
double AreaUnit(const CModel* model)
{
    // A zero size or dimension makes the unit 0, and both users test for that before dividing:
    // BuildBlock then gives an area of 0, and GetInfoBlobBase reads with 1.0 instead.
    const double side = model->m_dTinCellSize * static_cast<double>(model->m_nTinMaxTextureDimension);
    return side * side;
}

template <class Info>
void EmptyBlock(Info& info)
{
    info.Empty();
}

// The block record (level 3 from base tiles, level 4 from level-3 tiles).
// childSide is the blob size of one child along a side (texture units).
template <int Level, class Info, class Pool>
BOOL BuildBlock(const CTinXXX& tin, int i, int j, const CMemoryIniFile& ini, const Pool& pool, Info& info,
                double childSide, int areaCells, int levelPoints)
{
    // Emptied before any check, because the early returns hand back this record as it is and the
    // child keys and counts below are added to what it holds.
    EmptyBlock(info);
    // Tile keys are x * 10000 + y in 32 bits, so the block's largest child key must fit; it is
    // worked out in 64 bits to keep the test itself from overflowing. With i = 53687 and j = 0 it
    // would be 2147510003, above 2147483647, and the block is refused.
    if (i < 0 || j < 0 || (static_cast<int64_t>(i) * 4 + 3) * 10000 + static_cast<int64_t>(j) * 4 + 3 > INT32_MAX)
        return FALSE;
    bool found = false;
    for (int dx = 0; dx < 4; ++dx)
        for (int dy = 0; dy < 4; ++dy) {
            // Block (2, 1) covers the children x 8 to 11 and y 4 to 7, so the keys run from 80004
            // to 110007, in rising order.
            const int32_t key = (4 * i + dx) * 10000 + (4 * j + dy);
            const auto* child = pool.Lookup(key);
            // A child that is not loaded is passed over, so a block can be made from part of its
            // sixteen children.
            if (!child) continue;
            const double* e = child->m_dExtent;
            if (!found) {
                found = true;
                // The first child sets the extent outright; joining it to an emptied record could
                // pull the extent towards zero.
                info.xMin = e[0], info.yMin = e[1], info.zMin = e[2];
                info.xMax = e[3], info.yMax = e[4], info.zMax = e[5];
                if (tin.m_bEvenBlobSize.load()) {
                    // The texture covers the whole block, also where children
                    // are missing: placed from the first child found.
                    info.xMinTextGeoref = child->m_dTextGeoref[0] - dx * childSide;
                    // dy counts upwards but the texture is placed by its top edge, so the block's
                    // top lies 3 - dy children above this child's top. With a childSide of 100 and
                    // dy = 1 that adds 200.
                    info.yMaxTextGeoref = child->m_dTextGeoref[1] + (3 - dy) * childSide;
                    info.width = 4 * child->m_dTextGeoref[2];
                    info.height = 4 * child->m_dTextGeoref[3];
                }
            } else {
                info.xMin = std::min(info.xMin, e[0]), info.yMin = std::min(info.yMin, e[1]);
                info.zMin = std::min(info.zMin, e[2]), info.xMax = std::max(info.xMax, e[3]);
                info.yMax = std::max(info.yMax, e[4]), info.zMax = std::max(info.zMax, e[5]);
            }
            if constexpr (Level == 4) {
                // With an even blob size the count is the sum of the children's own child lists,
                // otherwise the number of children found: two children listing 16 and 5 tiles give
                // 21 or 2.
                info.m_nCount += tin.m_bEvenBlobSize.load() ? static_cast<int32_t>(child->m_aChildren.size()) : 1;
            }
            info.m_ChildKeys.Add(static_cast<unsigned>(key));
        }
    if (!found) {
        EmptyBlock(info);
        return FALSE;
    }
    // Without an even blob size the texture covers just the joined extent, so this has to wait
    // until every loaded child has been joined.
    if (!tin.m_bEvenBlobSize.load()) {
        info.xMinTextGeoref = info.xMin;
        info.yMaxTextGeoref = info.yMax;
        info.width = info.xMax - info.xMin;
        info.height = info.yMax - info.yMin;
    }
    const double unit = AreaUnit(tin.m_pModel);
    // areaCells is the number of base tiles in a full block, so the area is relative to a full
    // block: a level-3 block four sides wide and high gives 16 / 16 = 1.
    info.m_dArea = unit > 0 ? (info.yMax - info.yMin) * (info.xMax - info.xMin) / (areaCells * unit) : 0;
    // A model without a point count for this level has no such entries to look up. Either entry
    // may also be missing in the section, and the field then stays as it was emptied.
    if (levelPoints > 0) {
        char section[40], points[16], triangles[16];
        std::snprintf(section, sizeof section, "El_%d_%d", i, j);
        std::snprintf(points, sizeof points, "nPoints_%d", Level);
        std::snprintf(triangles, sizeof triangles, "nTriangles_%d", Level);
        UINT value = 0;
        if (ini.ReadUInt(section, points, value)) info.nPoints = static_cast<int32_t>(value);
        if (ini.ReadUInt(section, triangles, value)) info.nTriangles = static_cast<int32_t>(value);
    }
    info.x = i;
    info.y = j;
    info.m_nKey = i * 10000 + j;
    return TRUE;
}

}  // namespace

BOOL CTinXXX::ReadTinInfo(const CMemoryIniFile& ini)
{
    try {
        const char* all = "ALL";
        int ex = 0, ey = 0;
        UINT points = 0, triangles = 0;
        double e[6] = {0, 0, 0, 0, 0, 0};
        double tolerance = 0;
        // Everything required is read into locals first, so no member is set from a description
        // that turns out to be incomplete.
        if (!ini.ReadInt(all, "ElementsX", ex) || !ini.ReadInt(all, "ElementsY", ey) ||
            !ini.ReadDouble(all, "xMin", e[0]) || !ini.ReadDouble(all, "yMin", e[1]) ||
            !ini.ReadDouble(all, "zMin", e[2]) || !ini.ReadDouble(all, "xMax", e[3]) ||
            !ini.ReadDouble(all, "yMax", e[4]) || !ini.ReadDouble(all, "zMax", e[5]) ||
            !ini.ReadDouble(all, "Tolerance", tolerance) || !ini.ReadUInt(all, "nPoints", points) ||
            !ini.ReadUInt(all, "nTriangles", triangles)) {
            Reset();
            return FALSE;
        }
        ElementsX = ex, ElementsY = ey;
        xMin = e[0], yMin = e[1], zMin = e[2], xMax = e[3], yMax = e[4], zMax = e[5];
        Tolerance = tolerance;
        nPoints = static_cast<int>(points);
        nTriangles = static_cast<int>(triangles);
        double blob = 0;
        if (ini.ReadDouble(all, "BlobSize", blob)) BlobSize = blob;
        int* levelPoints[4] = {&nPoints_1, &nPoints_2, &nPoints_3, &nPoints_4};
        int* levelTriangles[4] = {&nTriangles_1, &nTriangles_2, &nTriangles_3, &nTriangles_4};
        for (int level = 1; level <= 4; ++level) {
            char pk[16], tk[16];
            std::snprintf(pk, sizeof pk, "nPoints_%d", level);
            std::snprintf(tk, sizeof tk, "nTriangles_%d", level);
            UINT p = 0, t = 0;
            // Levels are taken in order and the first one without a point count ends the loop, so
            // nPoints_4 is not read when nPoints_3 is missing. A missing triangle count does not
            // end it.
            if (!ini.ReadUInt(all, pk, p)) break;
            *levelPoints[level - 1] = static_cast<int>(p);
            if (ini.ReadUInt(all, tk, t)) *levelTriangles[level - 1] = static_cast<int>(t);
        }
        // Must follow the reading of BlobSize; BuildBlock chooses the texture placement and the
        // level-4 count by this flag.
        m_bEvenBlobSize.store(CTinInfo::IsEvenBlobSize(BlobSize));
        return TRUE;
    } catch (const std::exception&) {
        TraceError(0, kSource, "ReadTinInfo(...)", 0);
        Reset();
        return FALSE;
    }
}

BOOL CTinXXX::GetInfoBlobBase(int i, int j, const CMemoryIniFile& ini, CBlobBaseInfo& info)
{
    try {
        if (!m_pModel) {
            info.Empty();
            Reset();
            return FALSE;
        }
        const double unit = AreaUnit(m_pModel);
        if (!info.Read(i, j, ini, BlobSize, unit > 0 ? unit : 1.0)) return FALSE;
        if (unit <= 0) info.m_dArea = 0;
        return TRUE;
    } catch (const std::exception&) {
        TraceError(0, kSource, "GetInfoBlobBase(...)", 0);
        info.Empty();
        Reset();
        return FALSE;
    }
}

BOOL CTinXXX::GetInfoBlobTS3(int i, int j, const CMemoryIniFile& ini, CBlobTS3Info& info)
{
    try {
        if (!m_pModel) {
            info.Empty();
            Reset();
            return FALSE;
        }
        // A base tile is one blob wide and a full block holds 4 x 4 = 16 of them. The base tiles
        // must already be in their pool.
        return BuildBlock<3>(*this, i, j, ini, m_BlobsBase, info, BlobSize, 16, nPoints_3);
    } catch (const std::exception&) {
        TraceError(0, kSource, "GetInfoBlobTS3(...)", 0);
        info.Empty();
        Reset();
        return FALSE;
    }
}

BOOL CTinXXX::GetInfoBlobTS4(int i, int j, const CMemoryIniFile& ini, CBlobTS4Info& info)
{
    try {
        if (!m_pModel) {
            info.Empty();
            Reset();
            return FALSE;
        }
        // A level-3 tile is four blobs wide and stands for 16 base tiles, so a full block counts
        // 16 x 16 = 256. The level-3 tiles must be in their pool first, which makes the order
        // base, level 3, level 4.
        return BuildBlock<4>(*this, i, j, ini, m_BlobsTS3, info, 4 * BlobSize, 256, nPoints_4);
    } catch (const std::exception&) {
        TraceError(0, kSource, "GetInfoBlobTS4(...)", 0);
        info.Empty();
        Reset();
        return FALSE;
    }
}
