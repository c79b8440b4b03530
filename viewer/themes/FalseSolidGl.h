// A volume shown by flat pictures: one textured billboard that turns towards
// the camera (n = 1), or a star of n vertical fins around a point. Points of
// interest use the billboard in a form that shrinks near the camera, stands
// on a pole down to height 0 and fades in with distance.
#pragma once

#include "GeometryFields.h"
#include "GraphicObject.h"
#include "Point3D.h"

#include <cstdint>
#include <vector>

class CTextureGl;
class CViewFrustum;
class CProject;

// The view frustum whose planes cull a project's false solids (null without
// a project or frustum).
const CViewFrustum* ViewFrustumOfProject(const CProject* project);

// One corner of a billboard drawn in a batch: the layout of
// GL_T2F_C4UB_V3F, in eye coordinates.
struct CBatchedCorner {
    float s, t;
    uint8_t rgba[4];
    float x, y, z;
};

class CFalseSolidGl : public CGraphicObject {
public:
    CFalseSolidGl(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
                  CTextureGl* texture, CObjectPlacement* filePlacement, int flag);
    CFalseSolidGl(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
                  CIdentifyInfo* info, int key, CTextureGl* texture, CObjectPlacement* filePlacement, int flag);
    ~CFalseSolidGl() override;

    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;
    float GetDistance(float x, float y, float z) override;
    float GetPlaneDistance(const double* plane) override;
    void SetSceneLight(double light) override { m_light = light; }
    BOOL GetExtents(double* a, double* b, double* c, double* d, double* e, double* f) override
    {
        return m_geo.GetExtents(a, b, c, d, e, f);
    }
    int GetKey() const override { return m_geo.m_identify.m_key; }
    BOOL Identify(IIdentifySelection*, const CSceneExtents*, double*, double*, double*) override { return FALSE; }

    // Tests: the frustum planes used instead of the project's.
    void SetFrustum(const CViewFrustum* frustum) { m_frustum = frustum; }
    // The quadrilateral of the last distance-dependent draw.
    const CVertexUV* GetLastDrawnQuad() const { return m_lastQuad; }
    // Whether the last Draw reached the drawing of the picture.
    BOOL DrewLastTime() const { return m_drew; }
    // A turning billboard of its own, without a file placement or the
    // shrinking form: what Draw does for it can be done for many at once.
    bool IsPlainBillboard() const
    {
        return m_ownPlacement && m_geo.m_flag == 0 && !m_geo.m_placement && m_geo.m_textured.GetSize() == 4;
    }
    // For a plain billboard: culls it as Draw does and, when it is in view,
    // appends its quadrilateral placed over the model-view matrix given (in
    // eye coordinates) with the colour given. Notes the drawing as Draw does.
    void AppendEyeQuad(const float* modelview, double angleA, double angleB, const uint8_t rgba[4],
                       std::vector<CBatchedCorner>& out);

    CGeometryFields m_geo;  // m_placement is the file placement
    const CViewFrustum* m_frustum = nullptr;
    float m_position[3] = {0, 0, 0};
    float m_halfWidth = 0, m_height = 0;
    float m_ground = 0;
    CObjectPlacement* m_ownPlacement = nullptr;
    double m_light = 1.0;

private:
    void Build(const CPoint3D& p, int n, double u, double w, void* context, const CSceneExtents* ext,
               CTextureGl* texture);
    bool InView() const;
    CVertexUV m_lastQuad[4];
    BOOL m_drew = FALSE;
};
