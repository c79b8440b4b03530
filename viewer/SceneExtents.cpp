/*
 * Gathers the terrain's bounds, widened mesh by mesh or set outright, and derives sizes, centre
 * and largest size from them. A change of bounds clears the calculated flag, so Calculate has to
 * run again before the derived values are read.
 */
#include "SceneExtents.h"

#include <algorithm>
#include <cfloat>

#include "TinMesh.h"

BOOL CSceneExtents::Reset()
{
    // Inverted bounds let the first mesh's minima and maxima replace them through plain min and
    // max.
    m_minX = m_minY = m_minZ = DBL_MAX;
    m_maxX = m_maxY = m_maxZ = -DBL_MAX;
    std::vector<CTinMesh*>().swap(m_meshes);
    m_calculated = 0;
    return 1;
}

BOOL CSceneExtents::AddTin(CTinMesh* mesh)
{
    double x0, y0, z0, x1, y1, z1;
    if (!mesh || !mesh->TinGetBounds(&x0, &y0, &z0, &x1, &y1, &z1)) return 0;
    m_minX = std::min(m_minX, x0);
    m_minY = std::min(m_minY, y0);
    m_minZ = std::min(m_minZ, z0);
    m_maxX = std::max(m_maxX, x1);
    m_maxY = std::max(m_maxY, y1);
    m_maxZ = std::max(m_maxZ, z1);
    m_meshes.push_back(mesh);
    m_calculated = 0;
    return 1;
}

BOOL CSceneExtents::SetExtents(double minX, double minY, double minZ, double maxX, double maxY, double maxZ)
{
    m_minX = minX;
    m_minY = minY;
    m_minZ = minZ;
    m_maxX = maxX;
    m_maxY = maxY;
    m_maxZ = maxZ;
    m_calculated = 0;
    return 1;
}

BOOL CSceneExtents::Calculate()
{
    m_sizeX = m_maxX - m_minX;
    m_sizeY = m_maxY - m_minY;
    m_sizeZ = m_maxZ - m_minZ;
    m_centreX = m_minX + m_sizeX / 2;
    m_centreY = m_minY + m_sizeY / 2;
    m_centreZ = m_minZ + m_sizeZ / 2;
    m_largestSize = std::max({m_sizeX, m_sizeY, m_sizeZ});
    m_calculated = 1;
    for (CTinMesh* mesh : m_meshes) {
        double z = 0;
        // With z 100 and a z size of 50 the top becomes 100.5; a later mesh at 100.3 leaves it
        // alone.
        if (mesh->TinEvaluate(MeshType(0), m_centreX, m_centreY, &z) && m_topHeight < z)
            m_topHeight = z + m_sizeZ * 0.01;
    }
    return 1;
}
