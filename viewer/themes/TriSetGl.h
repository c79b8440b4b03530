// Indexed triangles over a point set; textured as if projected from above
// over the points' x-y extent. Triangles are turned to pass the orientation
// test.
#pragma once

#include <vector>

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"
#include "Triangle.h"

class CTriSetGl : public CGraphicObject {
public:
    // Every index must be below the number of points (the reader drops
    // records that break this).
    CTriSetGl(const std::vector<CPoint3D>& points, const std::vector<CTriangle>& triangles, void* context,
              const CSceneExtents* ext, CIdentifyInfo* info, int key, CTextureGl* texture,
              CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;
    CTriangleArray m_triangles;
};

// Vertices of a mesh: plain, or textured over the x-y extent with S and T.
void BuildMeshVertices(CGeometryFields& geo, const std::vector<CPoint3D>& points, const CSceneExtents* ext,
                       CTextureGl* texture);
