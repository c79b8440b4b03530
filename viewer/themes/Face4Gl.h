// Four-point faces: a rectangle by centre and sizes (one size 0 names its
// plane), any four corners, or four corners with their own texture
// coordinates. The only objects that answer a pick with a point on them.
#pragma once

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

class CFace4Gl : public CGraphicObject {
public:
    // By centre and sizes.
    CFace4Gl(const CPoint3D& centre, double dx, double dy, double dz, void* context, const CSceneExtents* ext,
             CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag);
    // By four corners; s and t (may be null) the corners' own coordinates,
    // scaled by the texture's repetitions.
    CFace4Gl(const CPoint3D* corners, const float* s, const float* t, void* context, const CSceneExtents* ext,
             CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* placement, int flag);

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    // Picks the two triangles c0 c1 c2 and c0 c2 c3 in a selection pass of
    // their own; a textured face refines the hit to a point (world units).
    BOOL Identify(IIdentifySelection* selection, const CSceneExtents* ext, double* x, double* y, double* z) override;
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }

    CGeometryFields m_geo;

private:
    void Build(const CPoint3D* corners, const float* s, const float* t, const CSceneExtents* ext, CTextureGl* texture);
};
