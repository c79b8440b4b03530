/*
 * Builds one convex polygon from a list of points and draws it as a single GL_POLYGON, so the
 * points must follow the outline in order. With a texture the coordinates come from the box around
 * the points, otherwise positions alone are stored.
 */
#include "FaceConvexGl.h"

#include <algorithm>
#include <cfloat>

#include "TextureGl.h"

CFaceConvexGl::CFaceConvexGl(const std::vector<CPoint3D>& points, void* context, const CSceneExtents* ext,
                             CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    if (texture) {
        // The limits start reversed so that the first point replaces both. The whole box must be
        // known before the first vertex is projected, hence two passes over the points.
        double mn[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, mx[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (const CPoint3D& p : points) {
            const double v[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                mn[i] = std::min(mn[i], v[i]);
                mx[i] = std::max(mx[i], v[i]);
            }
        }
        float S, T;
        TextureRepetitions(texture, &S, &T);
        for (const CPoint3D& p : points) {
            CVertexUV v;
            v.SetBoxProjected(p.x, p.y, p.z, mn[0], mn[1], mn[2], mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2], ext,
                              placement, S, T);
            m_geo.m_textured.Add(v);
        }
    } else {
        for (const CPoint3D& p : points) {
            CVector3f v;
            v.SetScenePoint(&p.x, &p.y, &p.z, ext, placement);
            m_geo.m_plain.Add(v);
        }
    }
    CalculateListElement(context);
}

void CFaceConvexGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    m_geo.DrawArrays(identify, angleA, angleB, GL_POLYGON);
}
