// Boxes: by centre and sizes (one negative size names the axis along which
// its two rings lie) or by eight corners; untextured closed with two caps,
// textured as walls only (three with wall mode 3).
#pragma once

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

class CCuboidGl : public CGraphicObject {
public:
    CCuboidGl(const CPoint3D& centre, double dx, double dy, double dz, void* context, const CSceneExtents* ext,
              CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag);
    // corners: c0..c3 the first ring, c4..c7 the second; wallMode 4 or 3.
    CCuboidGl(const CPoint3D* corners, int wallMode, void* context, const CSceneExtents* ext, CIdentifyInfo* info,
              int key, CTextureGl* texture, CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;

private:
    void Build(const CPoint3D* corners, int wallMode, const CSceneExtents* ext, CTextureGl* texture);
};
