/*
 * Builds a sphere in the constructor as one quad strip that climbs from the south pole in bands of
 * latitude, and draws it later as a single array. The vertices go to the textured or the plain
 * array of m_geo, depending on whether a texture is given. Refused arguments add no vertices,
 * which Draw recognises by the count.
 */
#include "SphereGl.h"

#include <cmath>
#include <cstdlib>

#include "TextureGl.h"

CSphereGl::CSphereGl(const CPoint3D& c, double radius, int n, void* context, const CSceneExtents* ext,
                     CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    const long long nn = std::llabs(static_cast<long long>(n));
    const double r = std::fabs(radius);
    // A segment count beyond this would only make the array huge.
    if (nn >= 4 && nn <= 1024 && r != 0) {
        const int np = int(nn);
        float S = 0, T = 0;
        TextureRepetitions(texture, &S, &T);
        const int bands = np / 2;
        // With n = 8 the step is 45 degrees: four bands from -90 to 90 degrees, each with nine
        // vertex pairs, 72 vertices in all.
        const double step = 2 * M_PI / np;
        auto add = [&](double phi, double lambda, float s, float t) {
            const double p[3] = {c.x + r * std::cos(phi) * std::cos(lambda), c.y + r * std::cos(phi) * std::sin(lambda),
                                 c.z + r * std::sin(phi)};
            if (texture) {
                CVertexUV v;
                v.SetScenePoint(p[0], p[1], p[2], ext, placement, s, t);
                m_geo.m_textured.Add(v);
            } else {
                CVector3f v;
                v.SetScenePoint(&p[0], &p[1], &p[2], ext, placement);
                m_geo.m_plain.Add(v);
            }
        };
        for (int k = 0; k < bands; ++k) {
            const double phi0 = k * step - M_PI / 2, phi1 = (k + 1) * step - M_PI / 2;
            // i runs up to np itself, so the seam is met twice, with s = 0 and with s = S. The
            // strip then passes to the next band through a quad without area.
            for (int i = 0; i <= np; ++i) {
                const double lambda = i * step;
                const float s = float(i) * S / float(np);
                add(phi1, lambda, s, float(k + 1) * 2.0f / float(np) * T);
                add(phi0, lambda, s, float(k) * 2.0f / float(np) * T);
            }
        }
    }
    CalculateListElement(context);
}

void CSphereGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    if (m_geo.Count() == 0) return;
    CCullScope cull(GL_CCW);
    m_geo.DrawArrays(identify, angleA, angleB, GL_QUAD_STRIP);
}
