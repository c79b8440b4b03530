/*
 * Converts the points to float vertices once, at construction, using the extents and placement
 * given; Draw then hands the whole set to m_geo as GL_POINTS.
 */
#include "PointsGl.h"

CPointsGl::CPointsGl(const std::vector<CPoint3D>& points, void* context, const CSceneExtents* ext,
                     CIdentifyInfo* info, int key, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    for (const CPoint3D& p : points) {
        CVector3f v;
        v.SetScenePoint(&p.x, &p.y, &p.z, ext, placement);
        m_geo.m_plain.Add(v);
    }
    CalculateListElement(context);
}

void CPointsGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    m_geo.DrawArrays(identify, angleA, angleB, GL_POINTS);
}
