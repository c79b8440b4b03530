// What a model knows about one base tile before the tile exists: its grid
// place and key, its extent, the vertex and triangle counts of its meshes,
// the georeference of its texture and its area measure. Read from the
// model's TIN description, either from the tile's ini section or from the
// compact element records the description may carry.
#pragma once

#include <cstdint>

#include "CString.h"

using BOOL = int;

class CMemoryIniFile;

class CBlobBaseInfo {
public:
    CBlobBaseInfo() = default;

    // Back to the empty state: indices and key -1, numbers 0, no name.
    void Empty();

    // Reads the record of base cell (x, y). From the compact records the
    // element indexed x + 10000 y gives it, and only when it has points at
    // level 1 or 2; from the text, section "El_x_y" must hold "Path", the
    // six extent values, "nPoints" and "nTriangles". width and height become
    // the blob size, the area measure is the extent's area / areaUnit.
    // FALSE leaves the record empty.
    BOOL Read(int x, int y, const CMemoryIniFile& description, double blobSize, double areaUnit);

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
    int32_t nPoints_1 = 0, nTriangles_1 = 0, nPoints_2 = 0, nTriangles_2 = 0;
    double m_dArea = 0;
};
