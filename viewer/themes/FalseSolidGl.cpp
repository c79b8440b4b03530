/*
 * Builds either one upright picture with its foot on a point or a star of fins around it, and
 * draws the picture turned towards the camera. Build stores the position, size and ground height
 * in scene units, then the vertices; a single picture also gets a placement of its own, which does
 * the turning. Draw culls first, then takes the simple path or, when the flag is set, the one with
 * shrinking, pole and fading. AppendEyeQuad is the batch counterpart of the simple path. Both
 * record in m_drew whether the picture got past culling.
 */
#include "FalseSolidGl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ColorGl.h"
#include "ObjectPlacement.h"
#include "TextureGl.h"
#include "scene/ViewFrustum.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxFins = 65536;
}

CFalseSolidGl::CFalseSolidGl(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
                             CTextureGl* texture, CObjectPlacement* filePlacement, int flag)
{
    // Without an identify record RegisterForPicking does nothing, so this form cannot be picked.
    m_geo.Init(nullptr, -1, filePlacement, flag);
    Build(p, n, u, w, context, ext, texture);
}

CFalseSolidGl::CFalseSolidGl(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
                             CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* filePlacement,
                             int flag)
{
    m_geo.Init(info, key, filePlacement, flag);
    Build(p, n, u, w, context, ext, texture);
}

// Only the placement made in Build is owned; the file placement is left alone.
CFalseSolidGl::~CFalseSolidGl() { delete m_ownPlacement; }

void CFalseSolidGl::Build(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
                          CTextureGl* texture)
{
    // A missing or zero scene size becomes 1, which keeps the divisions below defined.
    const double l = ext && ext->m_largestSize != 0 ? ext->m_largestSize : 1.0;
    const double c[3] = {ext ? ext->m_centreX : 0, ext ? ext->m_centreY : 0, ext ? ext->m_centreZ : 0};
    m_position[0] = float((p.x - c[0]) / l);
    m_position[1] = float((p.y - c[1]) / l);
    m_position[2] = float((p.z - c[2]) / l);
    m_halfWidth = float(u / l);
    m_height = float(w / l);
    // Height 0 in scene units: with centre height 50 and scene size 200 it is -0.25. Draw ends the
    // pole there.
    m_ground = float(-c[2] / l);
    m_frustum = ViewFrustumOfProject(static_cast<const CProject*>(context));
    // A fin count beyond this would only make the array huge (fins are
    // never drawn); files are outside input.
    if (!(u > 0) || w == 0 || n <= 0 || n > kMaxFins || !ext) return;
    // The vertices of the single picture are local to its own placement: x runs from -halfWidth to
    // halfWidth and y from 0 to the height, so it turns about its foot.
    if (n == 1) {
        const double px = m_geo.m_placement ? p.x + c[0] : p.x;
        const double py = m_geo.m_placement ? p.y + c[1] : p.y;
        const double pz = m_geo.m_placement ? p.z + c[2] : p.z;
        m_ownPlacement = new CObjectPlacement(ext, 1, 0, 0, 0, px, py, pz, 0, 0, 0, 1, 1, 1);
        const float hu = m_halfWidth, hw = m_height;
        const float xs[4] = {-hu, hu, hu, -hu}, ys[4] = {0, 0, hw, hw};
        const float ss[4] = {0, 1, 1, 0}, ts[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            if (texture) {
                CVertexUV v;
                v.Set(xs[i], ys[i], 0, ss[i], ts[i]);
                m_geo.m_textured.Add(v);
            } else {
                CVector3f v;
                v.Set(xs[i], ys[i], 0);
                m_geo.m_plain.Add(v);
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        // The negative step goes clockwise seen from above: four fins stand at 0, -90, -180 and
        // -270 degrees. Each adds four vertices, so a star has at least eight and fails the test
        // for exactly four in Draw.
        const double theta = i * (-kTwoPi / n);
        const double dx = u * std::cos(theta), dy = u * std::sin(theta);
        const CPoint3D q[4] = {{p.x, p.y, p.z}, {p.x + dx, p.y + dy, p.z}, {p.x + dx, p.y + dy, p.z + w},
                               {p.x, p.y, p.z + w}};
        // The axis takes the middle of the texture and the outer edge alternates between its left
        // and right border. With two fins, which lie opposite each other, the halves join into one
        // whole picture.
        const float e = (i % 2 == 0) ? 0.0f : 1.0f;
        const float ss[4] = {0.5f, e, e, 0.5f}, ts[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
            if (texture) {
                CVertexUV v;
                v.SetScenePoint(q[k].x, q[k].y, q[k].z, ext, m_geo.m_placement, ss[k], ts[k]);
                m_geo.m_textured.Add(v);
            } else {
                CVector3f v;
                v.SetScenePoint(&q[k].x, &q[k].y, &q[k].z, ext, m_geo.m_placement);
                m_geo.m_plain.Add(v);
            }
        }
    }
}

bool CFalseSolidGl::InView() const
{
    // Without a frustum nothing is culled. Otherwise a sphere around the foot, its radius the
    // larger of half width and height, is tested against the six planes: with radius 0.2 a plane
    // distance of -0.2 rejects it and -0.1 does not.
    if (!m_frustum) return true;
    const float radius = std::max(m_halfWidth, m_height);
    const CClipPlane* planes = m_frustum->GetPlanes();
    for (int k = 0; k < 6; ++k)
        if (planes[k].Distance(m_position[0], m_position[1], m_position[2]) <= -radius) return false;
    return true;
}

void CFalseSolidGl::AppendEyeQuad(const float* modelview, double angleA, double angleB, const uint8_t rgba[4],
                                  std::vector<CBatchedCorner>& out)
{
    m_drew = FALSE;
    if (!IsPlainBillboard() || !InView()) return;
    float m[16];
    m_ownPlacement->ComputeMatrix(modelview, angleA, angleB, -1000000.0f, m);
    const CVertexUV* v = m_geo.m_textured.GetData();
    for (int i = 0; i < 4; ++i) {
        CBatchedCorner c;
        c.s = v[i].s;
        c.t = v[i].t;
        std::memcpy(c.rgba, rgba, 4);
        // The matrix is column-major, as OpenGL keeps it, with the translation in m[12] to m[14].
        // Applying it here leaves corners that need no matrix of their own, so quadrilaterals with
        // different placements can share one draw call.
        c.x = m[0] * v[i].x + m[4] * v[i].y + m[8] * v[i].z + m[12];
        c.y = m[1] * v[i].x + m[5] * v[i].y + m[9] * v[i].z + m[13];
        c.z = m[2] * v[i].x + m[6] * v[i].y + m[10] * v[i].z + m[14];
        out.push_back(c);
    }
    m_drew = TRUE;
}

void CFalseSolidGl::Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit)
{
    m_drew = FALSE;
    if (!InView()) return;
    // Fins and untextured false solids are built, never drawn.
    if (m_geo.m_textured.GetSize() != 4) return;
    GLint cullMode = GL_BACK, frontFace = GL_CCW;
    auto cullOn = [&] {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
    };
    // Mode and front face return to the values read below, while culling itself ends up disabled.
    // The values must therefore be read before cullOn changes them.
    auto cullRestore = [&] {
        glCullFace(GLenum(cullMode));
        glFrontFace(GLenum(frontFace));
        glDisable(GL_CULL_FACE);
    };
    if (m_ownPlacement) {
        glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
        glGetIntegerv(GL_FRONT_FACE, &frontFace);
        cullOn();
    }
    m_geo.RegisterForPicking(identify);
    // The file placement is applied first and the picture's own inside it; they are restored in
    // the reverse order.
    if (m_geo.m_placement) m_geo.m_placement->Apply(0, 0, -1000000.0f);
    m_drew = TRUE;
    if (!m_ownPlacement) {
        glInterleavedArrays(GL_T2F_V3F, 0, m_geo.m_textured.GetData());
        glDrawArrays(GL_QUADS, 0, 4);
    } else if (m_geo.m_flag == 0) {
        m_ownPlacement->Apply(angleA, angleB, -1000000.0f);
        glInterleavedArrays(GL_T2F_V3F, 0, m_geo.m_textured.GetData());
        glDrawArrays(GL_QUADS, 0, 4);
        m_ownPlacement->Restore();
    } else {
        const CVertexUV* v = m_geo.m_textured.GetData();
        // v[1].x is half the width, so the fade factor is 200 divided by the full width in scene
        // units: a half width of 0.01 gives 10000.
        const double k = 200.0 / (2.0 * double(v[1].x));
        float x, y, z;
        m_ownPlacement->GetScenePosition(&x, &y, &z);
        // The tangent is about 1, so g is roughly three times the distance. It limits the height:
        // with h = 0.06 and half width 0.04, a distance of 0.015 gives height 0.045 and half width
        // 0.03. At 0.005 the lower bound of one half applies, giving 0.03 and 0.02; from about
        // 0.02 on the picture keeps its full size.
        float g = float(std::tan(0.785398) * 3.0 * double(distance));
        const float h = v[2].y;
        for (int i = 0; i < 4; ++i) m_lastQuad[i] = v[i];
        if (g < h) {
            float m;
            if (g < h / 2) {
                g = h / 2;
                m = v[1].x / 2;
            } else {
                m = g / h * v[2].x;
            }
            // The lower corners keep y = 0, so the picture shrinks towards its foot and stays on
            // the pole.
            m_lastQuad[0].x = -m;
            m_lastQuad[1].x = m;
            m_lastQuad[2].x = m;
            m_lastQuad[3].x = -m;
            m_lastQuad[2].y = g;
            m_lastQuad[3].y = g;
        }
        // A pole is drawn only when the foot lies above height 0. Its ends are already scene
        // positions, so it is drawn before the own placement is applied, and with texturing off
        // because it has no texture coordinates.
        if (z > m_ground) {
            cullRestore();
            CColorGl black(0, 0, 0, -165);
            black.m_fadeFactor = k;
            black.SetSceneLight(m_light);
            black.Draw(identify, angleA, angleB, distance, heightLimit);
            glDisable(GL_TEXTURE_2D);
            const GLfloat pole[6] = {x, y, z, x, y, m_ground};
            glInterleavedArrays(GL_V3F, 0, pole);
            glDrawArrays(GL_LINES, 0, 2);
            glColor3f(1, 1, 1);
            cullOn();
        }
        CColorGl white(255, 255, 255, -165);
        white.m_fadeFactor = k;
        white.SetSceneLight(m_light);
        white.Draw(identify, angleA, angleB, distance, heightLimit);
        glEnable(GL_TEXTURE_2D);
        m_ownPlacement->Apply(angleA, angleB, heightLimit);
        glInterleavedArrays(GL_T2F_V3F, 0, m_lastQuad);
        glDrawArrays(GL_QUADS, 0, 4);
        m_ownPlacement->Restore();
    }
    if (m_geo.m_placement) m_geo.m_placement->Restore();
    if (m_ownPlacement) cullRestore();
}

// The result is the squared distance: an offset of (3, 4, 0) gives 25, so compare it only with
// other squares. The turning picture is measured at its foot.
float CFalseSolidGl::GetDistance(float x, float y, float z)
{
    if (m_geo.m_textured.GetSize() != 4) return 0.0f;
    float px, py, pz;
    if (m_ownPlacement) {
        m_ownPlacement->GetScenePosition(&px, &py, &pz);
    } else {
        if (m_geo.m_placement) return 0.0f;
        px = py = pz = 0;
        for (int i = 0; i < 4; ++i) {
            px += m_geo.m_textured[i].x / 4;
            py += m_geo.m_textured[i].y / 4;
            pz += m_geo.m_textured[i].z / 4;
        }
    }
    const float dx = x - px, dy = y - py, dz = z - pz;
    return dx * dx + dy * dy + dz * dz;
}

// Evaluates the plane equation at the foot. The value is a true signed distance only when the
// plane's normal has length 1; 0 also stands for a missing plane or own placement.
float CFalseSolidGl::GetPlaneDistance(const double* plane)
{
    if (!plane || !m_ownPlacement) return 0.0f;
    float px, py, pz;
    m_ownPlacement->GetScenePosition(&px, &py, &pz);
    return float(plane[0] * px + plane[1] * py + plane[2] * pz + plane[3]);
}
