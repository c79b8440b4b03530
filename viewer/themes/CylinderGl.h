// Cylinders and truncated cones between two axis points, over an arc of
// angles, without end caps.
#pragma once

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

class CCylinderGl : public CGraphicObject {
public:
    // r1 at p1, r2 at p2, angles in degrees, n segments (below 1: nothing).
    CCylinderGl(const CPoint3D& p1, const CPoint3D& p2, double r1, double r2, double startAngle, double endAngle,
                int n, void* context, const CSceneExtents* ext, CIdentifyInfo* info, int key, CTextureGl* texture,
                CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;
};
