/*
 * Fills the record of one base tile from the model's description, by one of two paths: a compact
 * element looked up by the cell's indices, or the keys of a text section. Both paths meet in one
 * tail that sets the size, the area measure, the grid place and the key. Each refusal passes
 * through Empty, so a failed Read leaves no half-filled record.
 */
#include "scene/BlobBaseInfo.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "MemoryIniFile.h"

void CBlobBaseInfo::Empty()
{
    *this = CBlobBaseInfo();
}

BOOL CBlobBaseInfo::Read(int ax, int ay, const CMemoryIniFile& description, double blobSize, double areaUnit)
{
    // A place whose key x x 10000 + y does not fit in 32 bits has no tile.
    if (ax < 0 || ay < 0 || static_cast<int64_t>(ax) * 10000 + ay > INT32_MAX) {
        // The sum is taken in 64 bits, so the int arithmetic of m_nKey below cannot overflow:
        // (214748, 3647) gives exactly INT32_MAX and passes, (214748, 3648) is refused.
        Empty();
        return FALSE;
    }
    if (description.IsTinInfo()) {
        const CTinInfoElement& e =
            description.GetTinInfoElement(CMemoryIniFile::TinInfoKey(static_cast<unsigned>(ax), static_cast<unsigned>(ay)));
        // A cell without a level-1 or level-2 mesh has nothing to draw.
        if (e.NPoints[1] == 0 && e.NPoints[2] == 0) {
            Empty();
            return FALSE;
        }
        // "El_%u_%u.tin", without the cost of a formatted print per tile.
        char name[48] = "El_";
        // to_chars writes no terminating null; the five bytes copied last bring it along with
        // ".tin". Cell (12, 7) gives "El_12_7.tin".
        char* end = std::to_chars(name + 3, name + 20, static_cast<unsigned>(ax)).ptr;
        *end++ = '_';
        end = std::to_chars(end, end + 12, static_cast<unsigned>(ay)).ptr;
        std::memcpy(end, ".tin", 5);
        m_strName = name;
        xMin = e.XMin;
        yMin = e.YMin;
        zMin = e.ZMin;
        xMax = e.XMax;
        yMax = e.YMax;
        zMax = e.ZMax;
        nPoints = e.NPoints[0];
        nTriangles = e.NTriangles[0];
        nPoints_1 = e.NPoints[1];
        nTriangles_1 = e.NTriangles[1];
        nPoints_2 = e.NPoints[2];
        nTriangles_2 = e.NTriangles[2];
        // This path reads no separate georeference: the texture's upper left corner is that of the
        // extent.
        xMinTextGeoref = e.XMin;
        yMaxTextGeoref = e.YMax;
    } else {
        char section[40];
        std::snprintf(section, sizeof section, "El_%d_%d", ax, ay);
        UINT points = 0, triangles = 0;
        if (!description.ReadSection(section, "Path", m_strName) || !description.ReadDouble(section, "xMin", xMin) ||
            !description.ReadDouble(section, "yMin", yMin) || !description.ReadDouble(section, "zMin", zMin) ||
            !description.ReadDouble(section, "xMax", xMax) || !description.ReadDouble(section, "yMax", yMax) ||
            !description.ReadDouble(section, "zMax", zMax) || !description.ReadUInt(section, "nPoints", points) ||
            !description.ReadUInt(section, "nTriangles", triangles)) {
            Empty();
            return FALSE;
        }
        nPoints = static_cast<int32_t>(points);
        nTriangles = static_cast<int32_t>(triangles);
        description.ReadDouble(section, "xMinTextGeoref", xMinTextGeoref);
        description.ReadDouble(section, "yMaxTextGeoref", yMaxTextGeoref);
        auto optional = [&](const char* key, int32_t& field) {
            UINT value = 0;
            // An absent key leaves the field as it was, 0 in a fresh record, and does not fail the
            // Read.
            if (description.ReadUInt(section, key, value)) field = static_cast<int32_t>(value);
        };
        optional("nPoints_1", nPoints_1);
        optional("nTriangles_1", nTriangles_1);
        optional("nPoints_2", nPoints_2);
        optional("nTriangles_2", nTriangles_2);
    }
    // The size is the nominal cell, the area that of the true extent: 50 x 40 with areaUnit 1000
    // gives 2, whatever blobSize is.
    width = blobSize;
    height = blobSize;
    m_dArea = (yMax - yMin) * (xMax - xMin) / areaUnit;
    x = ax;
    y = ay;
    m_nKey = ax * 10000 + ay;
    return TRUE;
}
