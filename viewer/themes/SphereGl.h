// Spheres as bands of one quad strip; |n| segments around, |n| / 2 bands.
#pragma once

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

class CSphereGl : public CGraphicObject {
public:
    // The sign of n is ignored and its size must lie between 4 and 1024. A count outside that
    // range or a radius of 0 gives an object without vertices, for which Draw returns at once.
    CSphereGl(const CPoint3D& centre, double radius, int n, void* context, const CSceneExtents* ext,
              CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;
};
