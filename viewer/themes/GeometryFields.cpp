/*
 * Holds the steps geometry objects share: registering for picking, drawing the stored arrays
 * inside the file placement, measuring them and testing a triangle's orientation. DrawArrays joins
 * the first steps in a fixed order, since the selection name and the matrix must be set before the
 * vertices are sent.
 */
#include "GeometryFields.h"

#include <algorithm>

#include "TextureGl.h"

void CGeometryFields::RegisterForPicking(CIdentify* identify)
{
    if (identify && m_identify.m_info) identify->RegisterObject(&m_identify);
}

void CGeometryFields::ApplyPlacement(double angleA, double angleB)
{
    if (m_placement) m_placement->Apply(angleA, angleB, -1000000.0f);
}

void CGeometryFields::RestorePlacement()
{
    if (m_placement) m_placement->Restore();
}

void CGeometryFields::DrawArrays(CIdentify* identify, double angleA, double angleB, GLenum mode)
{
    if (!m_plain.IsEmpty()) {
        RegisterForPicking(identify);
        ApplyPlacement(angleA, angleB);
        glInterleavedArrays(GL_V3F, 0, m_plain.GetData());
        glDrawArrays(mode, 0, m_plain.GetSize());
        RestorePlacement();
    }
    if (!m_textured.IsEmpty()) {
        RegisterForPicking(identify);
        ApplyPlacement(angleA, angleB);
        glInterleavedArrays(GL_T2F_V3F, 0, m_textured.GetData());
        glDrawArrays(mode, 0, m_textured.GetSize());
        RestorePlacement();
    }
}

// Without vertices the box stays reversed, minimum 1e300 and maximum -1e300, and the result is
// still TRUE. Merging such a box into another by min and max changes nothing.
BOOL CGeometryFields::GetExtents(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax,
                                 double* zmax) const
{
    *xmin = *ymin = *zmin = 1e300;
    *xmax = *ymax = *zmax = -1e300;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        const CVector3f p = Position(i);
        *xmin = std::min(*xmin, double(p.x));
        *ymin = std::min(*ymin, double(p.y));
        *zmin = std::min(*zmin, double(p.z));
        *xmax = std::max(*xmax, double(p.x));
        *ymax = std::max(*ymax, double(p.y));
        *zmax = std::max(*zmax, double(p.z));
    }
    return TRUE;
}

// The index must be below Count().
CVector3f CGeometryFields::Position(int i) const
{
    if (!m_plain.IsEmpty()) return m_plain[i];
    const CVertexUV& v = m_textured[i];
    return CVector3f(v.x, v.y, v.z);
}

// Needs a current OpenGL context here and in the destructor. Culling is off after the scope,
// whatever it was before.
CCullScope::CCullScope(GLenum frontFace)
{
    glGetIntegerv(GL_CULL_FACE_MODE, &m_mode);
    glGetIntegerv(GL_FRONT_FACE, &m_front);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(frontFace);
}

CCullScope::~CCullScope()
{
    glCullFace(GLenum(m_mode));
    glFrontFace(GLenum(m_front));
    glDisable(GL_CULL_FACE);
}

// For (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1), the sum 1 and the answer FALSE; swapping
// the last two points gives -1 and TRUE. A triangle without area sums to 0 and fails in either
// order.
BOOL PassesOrientationTest(const CVector3f& p0, const CVector3f& p1, const CVector3f& p2)
{
    const double ax = double(p1.x) - p0.x, ay = double(p1.y) - p0.y, az = double(p1.z) - p0.z;
    const double bx = double(p2.x) - p0.x, by = double(p2.y) - p0.y, bz = double(p2.z) - p0.z;
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    return nx + ny + nz < 0 ? TRUE : FALSE;
}

void TextureRepetitions(CTextureGl* texture, float* s, float* t)
{
    *s = *t = 0.0f;
    if (texture) texture->GetRepetitions(s, t);
}
