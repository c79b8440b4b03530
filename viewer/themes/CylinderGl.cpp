/*
 * Builds the side surface of a cylinder or cone as a strip of vertex pairs, one vertex on each end
 * circle. The constructor derives two directions perpendicular to the axis, sweeps the angle range
 * in n equal steps and stores each pair in the plain or the textured array. Draw then sends the
 * filled array as a quad strip.
 */
#include "CylinderGl.h"

#include <cmath>

#include "TextureGl.h"

namespace {
struct V {
    double x, y, z;
};
V cross(const V& a, const V& b) { return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of being divided by zero. Equal axis points therefore
// give zero directions, and every vertex falls on that point.
V normalised(const V& v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? V{v.x / l, v.y / l, v.z / l} : v;
}
constexpr double kDegToRad = 0.017453292519943295;
}  // namespace

CCylinderGl::CCylinderGl(const CPoint3D& p1, const CPoint3D& p2, double r1, double r2, double startAngle,
                         double endAngle, int n, void* context, const CSceneExtents* ext, CIdentifyInfo* info,
                         int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    // The angle step divides by n; a count beyond 65536 segments would only
    // make the array huge.
    if (n >= 1 && n <= 65536) {
        const V q = normalised(V{p1.x - p2.x, p1.y - p2.y, p1.z - p2.z});
        V w = q;
        // w must not be parallel to q, or the cross product would vanish. For an axis along y, q =
        // (0, 1, 0) gives w = (1, 1, 0), u = (0, 0, 1) and v = (1, 0, 0), so angle 0 points along
        // x.
        if (q.x != 0 || q.z != 0)
            w.y += 1;
        else
            w.x += 1;
        const V u = normalised(cross(w, q));
        const V v = normalised(cross(q, u));
        const double a0 = startAngle * kDegToRad, a1 = endAngle * kDegToRad;
        float S = 0, T = 0;
        TextureRepetitions(texture, &S, &T);
        // n segments need n + 1 pairs. From 0 to 360 degrees with n = 4 the angles are 0, 90, 180,
        // 270 and 360, the last pair closing the surface; with S = 2, s runs 0, 0.5, 1, 1.5, 2.
        for (int i = 0; i <= n; ++i) {
            const double a = a0 + (a1 - a0) * i / n;
            const V d = normalised(V{std::sin(a) * u.x + std::cos(a) * v.x, std::sin(a) * u.y + std::cos(a) * v.y,
                                     std::sin(a) * u.z + std::cos(a) * v.z});
            const double e1[3] = {p1.x + r1 * d.x, p1.y + r1 * d.y, p1.z + r1 * d.z};
            const double e2[3] = {p2.x + r2 * d.x, p2.y + r2 * d.y, p2.z + r2 * d.z};
            if (texture) {
                const float s = float(i) * S / float(n);
                CVertexUV t1, t2;
                t1.SetScenePoint(e1[0], e1[1], e1[2], ext, placement, s, 0.0f);
                t2.SetScenePoint(e2[0], e2[1], e2[2], ext, placement, s, T);
                m_geo.m_textured.Add(t1);
                m_geo.m_textured.Add(t2);
            } else {
                CVector3f v1, v2;
                v1.SetScenePoint(&e1[0], &e1[1], &e1[2], ext, placement);
                v2.SetScenePoint(&e2[0], &e2[1], &e2[2], ext, placement);
                m_geo.m_plain.Add(v1);
                m_geo.m_plain.Add(v2);
            }
        }
    }
    CalculateListElement(context);
}

void CCylinderGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    if (m_geo.Count() == 0) return;
    CCullScope cull(GL_CW);
    m_geo.DrawArrays(identify, angleA, angleB, GL_QUAD_STRIP);
}
