/*
 * Turns a rectangle or four given corners into four vertices, draws them as one quadrilateral and
 * finds where a pick hits it. Both constructors run Init before Build, because Build hands the
 * placement stored there to each vertex. Build fills either the textured or the plain array, and
 * Draw and Identify later work from the filled one. The corner order sets the default texture
 * coordinates and the diagonal c0 c2 that splits the face for picking.
 */
#include "Face4Gl.h"

#include <cmath>

#include "TextureGl.h"

// The first size found to be 0, tested in the order dz, dy, dx, picks the plane; signs of the
// other sizes do not matter. Centre (10, 20, 5) with sizes 4, -2, 0 gives (8, 19, 5), (8, 21, 5),
// (12, 21, 5), (12, 19, 5). When no size is 0 no vertex is stored, so Draw shows nothing and
// Identify answers FALSE.
CFace4Gl::CFace4Gl(const CPoint3D& c, double dx, double dy, double dz, void* context, const CSceneExtents* ext,
                   CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    const double hx = std::fabs(dx) / 2, hy = std::fabs(dy) / 2, hz = std::fabs(dz) / 2;
    CPoint3D k[4];
    bool ok = true;
    if (dz == 0) {
        k[0] = {c.x - hx, c.y - hy, c.z};
        k[1] = {c.x - hx, c.y + hy, c.z};
        k[2] = {c.x + hx, c.y + hy, c.z};
        k[3] = {c.x + hx, c.y - hy, c.z};
    } else if (dy == 0) {
        k[0] = {c.x - hx, c.y, c.z - hz};
        k[1] = {c.x - hx, c.y, c.z + hz};
        k[2] = {c.x + hx, c.y, c.z + hz};
        k[3] = {c.x + hx, c.y, c.z - hz};
    } else if (dx == 0) {
        k[0] = {c.x, c.y - hy, c.z - hz};
        k[1] = {c.x, c.y - hy, c.z + hz};
        k[2] = {c.x, c.y + hy, c.z + hz};
        k[3] = {c.x, c.y + hy, c.z - hz};
    } else {
        ok = false;
    }
    if (ok) Build(k, nullptr, nullptr, ext, texture);
    CalculateListElement(context);
}

CFace4Gl::CFace4Gl(const CPoint3D* corners, const float* s, const float* t, void* context, const CSceneExtents* ext,
                   CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    Build(corners, s, t, ext, texture);
    CalculateListElement(context);
}

void CFace4Gl::Build(const CPoint3D* k, const float* s, const float* t, const CSceneExtents* ext,
                     CTextureGl* texture)
{
    const IObjectPlacement* placement = m_geo.m_placement;
    if (texture) {
        float S, T;
        TextureRepetitions(texture, &S, &T);
        // Defaults follow the corner order: with repetitions 2 and 3 the corners get (0, 0), (0,
        // 3), (2, 3), (2, 0). s and t replace them independently, so one may be null without the
        // other.
        const float ds[4] = {0, 0, S, S}, dt[4] = {0, T, T, 0};
        for (int i = 0; i < 4; ++i) {
            CVertexUV v;
            const float vs = s ? s[i] * S : ds[i];
            const float vt = t ? t[i] * T : dt[i];
            v.SetScenePoint(k[i].x, k[i].y, k[i].z, ext, placement, vs, vt);
            m_geo.m_textured.Add(v);
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            CVector3f v;
            v.SetScenePoint(&k[i].x, &k[i].y, &k[i].z, ext, placement);
            m_geo.m_plain.Add(v);
        }
    }
}

void CFace4Gl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    m_geo.DrawArrays(identify, angleA, angleB, GL_QUADS);
}

BOOL CFace4Gl::Identify(IIdentifySelection* selection, const CSceneExtents* ext, double* x, double* y, double* z)
{
    const bool textured = m_geo.m_textured.GetSize() == 4;
    if (!selection || (!textured && m_geo.m_plain.GetSize() != 4)) return FALSE;
    CVector3f c[4];
    for (int i = 0; i < 4; ++i) c[i] = m_geo.Position(i);
    if (!selection->BeginSelection()) return FALSE;
    glLoadName(1);
    glBegin(GL_TRIANGLES);
    glVertex3f(c[0].x, c[0].y, c[0].z);
    glVertex3f(c[1].x, c[1].y, c[1].z);
    glVertex3f(c[2].x, c[2].y, c[2].z);
    glEnd();
    glLoadName(2);
    glBegin(GL_TRIANGLES);
    glVertex3f(c[0].x, c[0].y, c[0].z);
    glVertex3f(c[2].x, c[2].y, c[2].z);
    glVertex3f(c[3].x, c[3].y, c[3].z);
    glEnd();
    unsigned int name = 0;
    if (!selection->EndSelection(&name) || (name != 1 && name != 2)) return FALSE;
    // A plain face reports the hit but leaves x, y and z unwritten.
    if (!textured) return TRUE;
    // The name tells which triangle was hit, so the point is sought on that one's corners.
    return name == 1 ? selection->PickDiPrecisione(c[0], c[1], c[2], ext, x, y, z)
                     : selection->PickDiPrecisione(c[0], c[2], c[3], ext, x, y, z);
}
