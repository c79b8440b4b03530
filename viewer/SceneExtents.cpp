#include "SceneExtents.h"

#include <algorithm>
#include <cfloat>

BOOL CSceneExtents::Reset()
{
    m_minX = m_minY = m_minZ = DBL_MAX;
    m_maxX = m_maxY = m_maxZ = -DBL_MAX;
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
    return 1;
}
