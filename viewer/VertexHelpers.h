// Stored vertices in scene units, and the texture-coordinate rules the
// terrain tiles and graphic objects share.
#pragma once

#include "SceneExtents.h"

// The placement of a graphic-object file: its vertices are stored relative
// to the placement's local origin and scaled along each axis.
class IObjectPlacement {
public:
    virtual ~IObjectPlacement() = default;
    virtual void GetLocalOrigin(double& x, double& y, double& z) const = 0;
    virtual void GetScaleFactors(float& x, float& y, float& z) const = 0;
};

// OpenGL's V3F layout.
struct CVector3f {
    CVector3f() = default;
    CVector3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    float x = 0, y = 0, z = 0;

    void SetScenePoint(const double* px, const double* py, const double* pz, const CSceneExtents* ext,
                       const IObjectPlacement* placement);
    void Set(float ax, float ay, float az);
    void Get(float* ax, float* ay, float* az) const;
};

// OpenGL's T2F_V3F layout.
struct CVertexUV {
    float s = 0, t = 0;
    float x = 0, y = 0, z = 0;

    void SetScenePoint(double px, double py, double pz, const CSceneExtents* ext, const IObjectPlacement* placement,
                       float as, float at);
    // Texture coordinates from the point's place in a bounding box; the
    // repetitions are accepted and not used.
    void SetBoxProjected(double px, double py, double pz, double xmin, double ymin, double zmin, double dx, double dy,
                         double dz, const CSceneExtents* ext, const IObjectPlacement* placement, double repeatS,
                         double repeatT);
    void Set(float ax, float ay, float az, float as, float at);
    void GetPosition(float* ax, float* ay, float* az) const;
};

static_assert(sizeof(CVector3f) == 12, "V3F layout");
static_assert(sizeof(CVertexUV) == 20, "T2F_V3F layout");

// s = (x - x0) x repeatS / width, t likewise, with the half-texel rule for
// positive texel counts; the position in scene units.
void MakeTexturedVertex(CVertexUV& v, double x, double y, double z, int texelsS, int texelsT, double x0, double y0,
                        double width, double height, const CSceneExtents* ext, const IObjectPlacement* placement,
                        double repeatS, double repeatT);
// A texture used once over a tile: s = (x - x0) / width, t = (y - y0) / height
// with the half-texel rule.
void CalculateTextureCoords(float* s, float* t, int texelsS, int texelsT, double x, double y, double x0, double y0,
                            double width, double height);
// Component-wise mean of four points.
void MeanOfFourPoints(double* result, const double* p0, const double* p1, const double* p2, const double* p3);
