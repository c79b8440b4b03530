/*
 * Builds the vertices of point meshes and draws indexed triangles over them. BuildMeshVertices
 * fills either the plain or the textured array of m_geo, never both, and keeps the order of the
 * points so that triangle indices stay valid. The constructor needs the finished vertices to test
 * and turn the triangles, so it calls that function first.
 */
#include "TriSetGl.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include "TextureGl.h"

void BuildMeshVertices(CGeometryFields& geo, const std::vector<CPoint3D>& points, const CSceneExtents* ext,
                       CTextureGl* texture)
{
    const IObjectPlacement* placement = geo.m_placement;
    if (!texture) {
        geo.m_plain.vec().reserve(points.size());
        for (const CPoint3D& p : points) {
            CVector3f v;
            v.SetScenePoint(&p.x, &p.y, &p.z, ext, placement);
            geo.m_plain.Add(v);
        }
        return;
    }
    // The extent over all points has to be known before the first texture coordinate can be made,
    // hence two passes.
    double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX;
    for (const CPoint3D& p : points) {
        xmin = std::min(xmin, p.x);
        ymin = std::min(ymin, p.y);
        xmax = std::max(xmax, p.x);
        ymax = std::max(ymax, p.y);
    }
    float S, T;
    TextureRepetitions(texture, &S, &T);
    const double width = xmax - xmin, height = ymax - ymin;
    geo.m_textured.vec().reserve(points.size());
    for (const CPoint3D& p : points) {
        CVertexUV v;
        MakeTexturedVertex(v, p.x, p.y, p.z, 0, 0, xmin, ymin, width, height, ext, placement, S, T);
        // A mesh without extent along an axis has no coordinate there: 0.
        if (!(width > 0)) v.s = 0.0f;
        if (!(height > 0)) v.t = 0.0f;
        geo.m_textured.Add(v);
    }
}

CTriSetGl::CTriSetGl(const std::vector<CPoint3D>& points, const std::vector<CTriangle>& triangles, void* context,
                     const CSceneExtents* ext, CIdentifyInfo* info, int key, CTextureGl* texture,
                     CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    BuildMeshVertices(m_geo, points, ext, texture);
    m_triangles.vec() = triangles;
    const int n = m_geo.Count();
    for (CTriangle& t : m_triangles.vec()) {
        if (int(t.i0) >= n || int(t.i1) >= n || int(t.i2) >= n) continue;
        // Exchanging two corners reverses the winding and leaves the surface as it is.
        if (!PassesOrientationTest(m_geo.Position(int(t.i0)), m_geo.Position(int(t.i1)), m_geo.Position(int(t.i2))))
            std::swap(t.i1, t.i2);
    }
    CalculateListElement(context);
}

void CTriSetGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    m_geo.ApplyPlacement(angleA, angleB);
    // Only one of the two arrays holds vertices, so a single call sets the vertex source.
    if (!m_geo.m_plain.IsEmpty()) glInterleavedArrays(GL_V3F, 0, m_geo.m_plain.GetData());
    if (!m_geo.m_textured.IsEmpty()) glInterleavedArrays(GL_T2F_V3F, 0, m_geo.m_textured.GetData());
    if (!m_triangles.IsEmpty()) {
        m_geo.RegisterForPicking(identify);
        // The triangles are handed to GL as they lie in memory, which needs CTriangle to be
        // exactly three 32-bit indices.
        glDrawElements(GL_TRIANGLES, 3 * m_triangles.GetSize(), GL_UNSIGNED_INT, m_triangles.GetData());
    }
    m_geo.RestorePlacement();
}
