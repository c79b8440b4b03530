// The bounds of the loaded terrain and the scene unit derived from them:
// everything drawn is (world - centre) / largest size.
#pragma once

#include <vector>

using BOOL = int;

class CTinMesh;

class CSceneExtents {
public:
    CSceneExtents() = default;

    // Minima to the largest double, maxima to its negative; not calculated.
    BOOL Reset();
    BOOL SetExtents(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
    // Widens the bounds by a terrain mesh's and keeps the mesh (not owned)
    // for the top height; FALSE when the mesh has no bounds. The viewer's
    // tiles fill the extents through SetExtents, so nothing adds meshes there.
    BOOL AddTin(CTinMesh* mesh);
    // Sizes, centre and largest size from the bounds, then the top height
    // from the meshes' full-detail heights at the centre.
    BOOL Calculate();
    const std::vector<CTinMesh*>& GetMeshes() const { return m_meshes; }

    double m_minX = 0, m_minY = 0, m_minZ = 0;
    double m_maxX = 0, m_maxY = 0, m_maxZ = 0;
    double m_centreX = 0, m_centreY = 0, m_centreZ = 0;
    double m_sizeX = 0, m_sizeY = 0, m_sizeZ = 0;
    double m_largestSize = 0;
    int m_calculated = 0;
    // Highest terrain height at the centre plus 1% of the z size; never
    // lowered.
    double m_topHeight = 0;

private:
    std::vector<CTinMesh*> m_meshes;
};
