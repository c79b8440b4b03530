// Triangle strips over a point set, textured as the triangle sets are.
#pragma once

#include <vector>

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"
#include "Strip.h"

class CTriStripGl : public CGraphicObject {
public:
    // The strips keep the order and winding they come with; unlike CTriSetGl, this constructor
    // runs no orientation test on them.
    CTriStripGl(const std::vector<CPoint3D>& points, const std::vector<CStrip>& strips, void* context,
                const CSceneExtents* ext, CIdentifyInfo* info, int key, CTextureGl* texture,
                CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    // Answered by m_geo alone, which holds the vertices and knows nothing of the strips.
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;
    CArray<CStrip> m_strips;
};
