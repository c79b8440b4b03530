// The bounds of the loaded terrain and the scene unit derived from them:
// everything drawn is (world - centre) / largest size.
#pragma once

using BOOL = int;

class CSceneExtents {
public:
    CSceneExtents() = default;

    // Minima to the largest double, maxima to its negative; not calculated.
    BOOL Reset();
    BOOL SetExtents(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
    // Sizes, centre and largest size from the bounds.
    BOOL Calculate();

    double m_minX = 0, m_minY = 0, m_minZ = 0;
    double m_maxX = 0, m_maxY = 0, m_maxZ = 0;
    double m_centreX = 0, m_centreY = 0, m_centreZ = 0;
    double m_sizeX = 0, m_sizeY = 0, m_sizeZ = 0;
    double m_largestSize = 0;
    int m_calculated = 0;
    // Highest terrain height at the centre plus 1% of the z size; never
    // lowered.
    double m_topHeight = 0;
};
