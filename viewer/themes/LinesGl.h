// A polyline (no texture). With the list's height-limit flag as it stood at
// reading, its vertices are kept at or below the height handed to Draw.
#pragma once

#include <vector>

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

class CLinesGl : public CGraphicObject {
public:
    CLinesGl(const std::vector<CPoint3D>& points, void* context, const CSceneExtents* ext, CIdentifyInfo* info,
             int key, CObjectPlacement* placement, int heightLimitFlag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    // Length in world units (the placement not taken into account).
    double GetLength(const CSceneExtents* ext) override;
    // Squared distance to the midpoint of the last segment (the only point of
    // a one-point line; 0 without points).
    float GetDistance(float x, float y, float z) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;  // m_flag is the height-limit flag
};
