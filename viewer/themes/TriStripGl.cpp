/*
 * Draws triangle strips that share one vertex array. The constructor lets BuildMeshVertices fill
 * m_geo and copies the strips; Draw applies the placement, sets the vertex source and then draws
 * strip after strip, before the placement is undone.
 */
#include "TriStripGl.h"

#include "TriSetGl.h"

CTriStripGl::CTriStripGl(const std::vector<CPoint3D>& points, const std::vector<CStrip>& strips, void* context,
                         const CSceneExtents* ext, CIdentifyInfo* info, int key, CTextureGl* texture,
                         CObjectPlacement* placement, int flag)
{
    m_geo.Init(info, key, placement, flag);
    BuildMeshVertices(m_geo, points, ext, texture);
    m_strips.SetSize(int(strips.size()));
    for (size_t i = 0; i < strips.size(); ++i) m_strips[int(i)] = strips[i];
    CalculateListElement(context);
}

void CTriStripGl::Draw(CIdentify* identify, double angleA, double angleB, float, float)
{
    CCullScope cull(GL_CCW);
    m_geo.ApplyPlacement(angleA, angleB);
    if (!m_geo.m_plain.IsEmpty()) glInterleavedArrays(GL_V3F, 0, m_geo.m_plain.GetData());
    if (!m_geo.m_textured.IsEmpty()) glInterleavedArrays(GL_T2F_V3F, 0, m_geo.m_textured.GetData());
    for (const CStrip& strip : m_strips) {
        // Registration is repeated for each strip, always with the same m_geo, so all strips pick
        // as one object.
        m_geo.RegisterForPicking(identify);
        strip.DrawOpenGl();
    }
    m_geo.RestorePlacement();
}
