// The placement of a whole graphic-object file: moved to a world position,
// turned, scaled, optionally turned towards the viewer. Its vertices are
// stored relative to the local origin; Apply loads the model-view matrix
// that puts them in place and Restore gives the previous one back.
#pragma once

#include "GlHeaders.h"
#include "SceneExtents.h"
#include "VertexHelpers.h"

class CObjectPlacement : public IObjectPlacement {
public:
    CObjectPlacement(const CSceneExtents* scene, int facing, double originX, double originY, double originZ,
                     double x, double y, double z, double angleX, double angleY, double angleZ, double scaleX,
                     double scaleY, double scaleZ);
    CObjectPlacement(const CObjectPlacement& other) { *this = other; }
    CObjectPlacement& operator=(const CObjectPlacement& other);

    void SetPosition(double x, double y, double z);
    void GetWorldPosition(double* x, double* y, double* z) const;
    void GetScenePosition(float* x, float* y, float* z) const;
    // The point multiplied by the matrix of the last Apply.
    BOOL TransformPoint(float x, float y, float z, float* ox, float* oy, float* oz) const;
    // angleA, angleB: the view angles in degrees; a height limit below
    // -999999 means none.
    void Apply(double angleA, double angleB, float heightLimit);
    // The matrix Apply would load over the model-view matrix given, worked
    // out without the GL (batched drawing places many billboards at once);
    // it also becomes the matrix of the last placement.
    void ComputeMatrix(const float* modelview, double angleA, double angleB, float heightLimit, float* out);
    void Restore();

    void GetLocalOrigin(double& x, double& y, double& z) const override;
    void GetScaleFactors(float& x, float& y, float& z) const override;

    const CSceneExtents* m_pScene = nullptr;
    float m_savedMatrix[16];
    float m_position[3] = {0, 0, 0};
    float m_angles[3] = {0, 0, 0};
    float m_scale[3] = {1, 1, 1};
    int m_facing = 0;
    float m_lastMatrix[16];
    double m_origin[3] = {0, 0, 0};
};

// Polygon clipping (Sutherland-Hodgman, one edge at a time; a vertex on the
// line is inside).
// 2D polygons of packed points (x the low signed 16 bits, y the high ones):
// up to kClipMaxPoints points, then the count.
constexpr int kClipMaxPoints = 20;
struct CClipPolygon2D {
    int points[kClipMaxPoints];
    int count = 0;
};
// The process-wide rectangle of ClipPolygonToRect, by two packed corners.
void SetClipRect(int corner1, int corner2);
// FALSE (output empty) when the clipped polygon would exceed the capacity.
BOOL ClipPolygonToRect(const CClipPolygon2D& in, CClipPolygon2D& out);
// indexes: count followed by indexes into vertices (x, y, z floats each);
// out: count followed by x, y, z triples, room for count + 2 points (each
// clip line adds at most one point to a convex polygon; the count is
// bounded by the input's points plus one per clip line).
int ClipPolygonBelowZ(const int* indexes, const float* vertices, float* out, float zLimit);
int ClipPolygonToBand(const int* indexes, const float* vertices, float* out, float w);
void SetPoint3f(float* point, float x, float y, float z);
