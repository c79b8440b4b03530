/*
 * Draws a polyline as one line strip and measures it. The constructor turns the world points into
 * scene units once, and Draw, GetLength and GetDistance all work on those stored vertices. Draw
 * picks one of three ways: inside the object's placement, capped at a height, or as stored.
 */
#include "LinesGl.h"

#include <algorithm>
#include <cmath>
#include <vector>

CLinesGl::CLinesGl(const std::vector<CPoint3D>& points, void*, const CSceneExtents* ext, CIdentifyInfo* info,
                   int key, CObjectPlacement* placement, int heightLimitFlag)
{
    m_geo.Init(info, key, placement, heightLimitFlag);
    for (const CPoint3D& p : points) {
        CVector3f v;
        v.SetScenePoint(&p.x, &p.y, &p.z, ext, placement);
        m_geo.m_plain.Add(v);
    }
}

void CLinesGl::Draw(CIdentify* identify, double angleA, double angleB, float, float heightLimit)
{
    const GLboolean textured = glIsEnabled(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_2D);
    if (!m_geo.m_plain.IsEmpty()) {
        m_geo.RegisterForPicking(identify);
        if (m_geo.m_placement) {
            m_geo.ApplyPlacement(angleA, angleB);
            glInterleavedArrays(GL_V3F, 0, m_geo.m_plain.GetData());
            glDrawArrays(GL_LINE_STRIP, 0, m_geo.m_plain.GetSize());
            m_geo.RestorePlacement();
        } else if (m_geo.m_flag) {
            std::vector<CVector3f> copy(m_geo.m_plain.begin(), m_geo.m_plain.end());
            // The cap is applied to a copy, because the limit can change from call to call and the
            // stored heights must survive.
            for (CVector3f& v : copy) v.z = std::min(v.z, heightLimit);
            glInterleavedArrays(GL_V3F, 0, copy.data());
            glDrawArrays(GL_LINE_STRIP, 0, GLsizei(copy.size()));
        } else {
            glInterleavedArrays(GL_V3F, 0, m_geo.m_plain.GetData());
            glDrawArrays(GL_LINE_STRIP, 0, m_geo.m_plain.GetSize());
        }
    }
    if (textured) glEnable(GL_TEXTURE_2D);
}

double CLinesGl::GetLength(const CSceneExtents* ext)
{
    const auto& v = m_geo.m_plain.vec();
    if (v.size() < 2 || !ext) return 0.0;
    // Scene units times the largest size are world units: a step of 0.25 in a scene of size 2000
    // counts 500.
    const double l = ext->m_largestSize;
    double total = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const double dx = (double(v[i].x) - v[i - 1].x) * l, dy = (double(v[i].y) - v[i - 1].y) * l,
                     dz = (double(v[i].z) - v[i - 1].z) * l;
        total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return total;
}

float CLinesGl::GetDistance(float x, float y, float z)
{
    const auto& v = m_geo.m_plain.vec();
    if (v.empty()) return 0.0f;
    // From last points (0,0,0) and (2,0,0) the reference is (1,0,0); seen from (1,3,0) the result
    // is 9, the square of 3.
    CVector3f ref = v.back();
    if (v.size() >= 2) {
        const CVector3f& a = v[v.size() - 2];
        ref = CVector3f((a.x + ref.x) / 2, (a.y + ref.y) / 2, (a.z + ref.z) / 2);
    }
    const float dx = ref.x - x, dy = ref.y - y, dz = ref.z - z;
    return dx * dx + dy * dy + dz * dz;
}
