/*
 * Builds a box as one strip of wall vertices that alternates between two four-corner rings, then
 * draws it. Both constructors prepare m_geo, call Build and finish with CalculateListElement; the
 * size-based one first works out the eight corners. Build fills either the plain or the textured
 * array, never both, and Draw picks its primitives by which array holds vertices. Input that Build
 * is not given or refuses leaves both arrays empty, and Draw then does nothing.
 */
#include "CuboidGl.h"

#include <cmath>
#include <utility>
#include <vector>

#include "TextureGl.h"

CCuboidGl::CCuboidGl(const CPoint3D& c, double dx, double dy, double dz, void* context, const CSceneExtents* ext,
                     CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    // Init comes before Build because Build takes the placement from m_geo rather than as a
    // parameter.
    m_geo.Init(info, key, placement, flag);
    // Signs are dropped here, so they affect only the choice of rings below: centre x 10 with dx
    // -4 still spans 8 to 12.
    const double hx = std::fabs(dx) / 2, hy = std::fabs(dy) / 2, hz = std::fabs(dz) / 2;
    const double x0 = c.x - hx, x1 = c.x + hx, y0 = c.y - hy, y1 = c.y + hy, z0 = c.z - hz, z1 = c.z + hz;
    CPoint3D k[8];
    bool ok = true;
    // Exactly one size must be negative and the other two positive. Each branch puts the ring at
    // the low end of that axis in k[0..3] and the ring at the high end in k[4..7], with corner i
    // and corner i + 4 facing each other. A zero size matches no branch.
    if (dy < 0 && dx > 0 && dz > 0) {
        const CPoint3D r[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},
                               {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
        std::copy(r, r + 8, k);
    } else if (dz < 0 && dx > 0 && dy > 0) {
        const CPoint3D r[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                               {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        std::copy(r, r + 8, k);
    } else if (dx < 0 && dy > 0 && dz > 0) {
        const CPoint3D r[8] = {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1},
                               {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}};
        std::copy(r, r + 8, k);
    } else {
        ok = false;  // every other sign combination builds nothing
    }
    if (ok) Build(k, 4, ext, texture);
    CalculateListElement(context);
}

CCuboidGl::CCuboidGl(const CPoint3D* corners, int wallMode, void* context, const CSceneExtents* ext,
                     CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    Build(corners, wallMode, ext, texture);
    CalculateListElement(context);
}

void CCuboidGl::Build(const CPoint3D* c, int wallMode, const CSceneExtents* ext, CTextureGl* texture)
{
    // Any other wall mode leaves the arrays empty, which Draw treats as nothing to draw.
    if (wallMode != 3 && wallMode != 4) return;
    const IObjectPlacement* placement = m_geo.m_placement;
    if (texture) {
        float S, T;
        TextureRepetitions(texture, &S, &T);
        auto len = [](const CPoint3D& a, const CPoint3D& b) { return float(a.Distance(b)); };
        const float a1 = len(c[0], c[1]), a2 = len(c[1], c[2]), a3 = len(c[2], c[3]), a4 = len(c[3], c[0]);
        const float b1 = len(c[4], c[5]), b2 = len(c[5], c[6]), b3 = len(c[6], c[7]), b4 = len(c[7], c[4]);
        const float P = a1 + a2 + a3 + a4, Q = b1 + b2 + b3 + b4;
        // Spreads the S repetitions over a ring in proportion to edge length. With edges 4, 2, 4,
        // 2 and S = 6, P is 12 and the corners get s = 0, 2, 3, 5 and finally 6. Each ring uses
        // its own perimeter, so rings of different size still match at the seam. A ring collapsed
        // to a point has perimeter 0, and the test avoids dividing by it.
        auto fa = [&](float v) { return P != 0 ? S * v / P : 0.0f; };
        auto fb = [&](float v) { return Q != 0 ? S * v / Q : 0.0f; };
        struct Item {
            int corner;
            float s, t;
        };
        std::vector<Item> items;
        // Four walls need ten vertices: corners 0 and 4 come again at the end with s = S, since
        // reusing the first pair with s = 0 would run the texture backwards over the last wall.
        // Three walls need eight vertices, going round as 0, 3, 2, 1 and leaving the side between
        // corners 0 and 1 open.
        if (wallMode == 4)
            items = {{0, 0, 0},          {4, 0, T},          {1, fa(a1), 0},           {5, fb(b1), T},
                     {2, fa(a1 + a2), 0}, {6, fb(b1 + b2), T}, {3, fa(a1 + a2 + a3), 0}, {7, fb(b1 + b2 + b3), T},
                     {0, S, 0},          {4, S, T}};
        else
            items = {{0, 0, 0},          {4, 0, T},          {3, fa(a1), 0},           {7, fb(b1), T},
                     {2, fa(a1 + a2), 0}, {6, fb(b1 + b2), T}, {1, fa(a1 + a2 + a3), 0}, {5, fb(b1 + b2 + b3), T}};
        for (const Item& it : items) {
            CVertexUV v;
            v.SetScenePoint(c[it.corner].x, c[it.corner].y, c[it.corner].z, ext, placement, it.s, it.t);
            m_geo.m_textured.Add(v);
        }
    } else {
        // Without a texture the strip always closes on its first pair, so wall mode 3 also gets
        // four walls here.
        for (int corner : {0, 4, 1, 5, 2, 6, 3, 7, 0, 4}) {
            CVector3f v;
            v.SetScenePoint(&c[corner].x, &c[corner].y, &c[corner].z, ext, placement);
            m_geo.m_plain.Add(v);
        }
    }
    // Winding: when the first triangle faces the wrong way every pair swaps.
    if (m_geo.Count() >= 3 && !PassesOrientationTest(m_geo.Position(0), m_geo.Position(1), m_geo.Position(2))) {
        // Swapping within each pair reverses all the walls together and keeps facing corners
        // paired. Texture coordinates move with their vertices, so the picture stays in place.
        if (!m_geo.m_plain.IsEmpty()) {
            auto& v = m_geo.m_plain.vec();
            for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
        } else {
            auto& v = m_geo.m_textured.vec();
            for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
        }
    }
}

void CCuboidGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    if (m_geo.Count() == 0) return;
    CCullScope cull(GL_CCW);
    if (!m_geo.m_plain.IsEmpty()) {
        m_geo.RegisterForPicking(identify);
        m_geo.ApplyPlacement(angleA, angleB);
        glInterleavedArrays(GL_V3F, 0, m_geo.m_plain.GetData());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, m_geo.m_plain.GetSize());
        // Even strip positions hold one ring and odd positions the other, also after the swap in
        // Build, so four of each close the two ends. Positions 8 and 9 repeat the first pair and
        // are not needed.
        if (m_geo.m_plain.GetSize() >= 8) {
            const CVector3f* v = m_geo.m_plain.GetData();
            glBegin(GL_QUADS);
            for (int i : {0, 2, 4, 6}) glVertex3f(v[i].x, v[i].y, v[i].z);
            for (int i : {1, 3, 5, 7}) glVertex3f(v[i].x, v[i].y, v[i].z);
            glEnd();
        }
        m_geo.RestorePlacement();
    }
    if (!m_geo.m_textured.IsEmpty()) {
        m_geo.RegisterForPicking(identify);
        m_geo.ApplyPlacement(angleA, angleB);
        glInterleavedArrays(GL_T2F_V3F, 0, m_geo.m_textured.GetData());
        glDrawArrays(GL_QUAD_STRIP, 0, m_geo.m_textured.GetSize());
        m_geo.RestorePlacement();
    }
}
