// The camera projection of the scene and the per-frame screen measures of
// terrain boxes: the projection matrix, the object-to-window matrix, the six
// clipping planes, and how many pixels a box covers and how far it lies.
#pragma once

#include <cstdint>

#include "SceneExtents.h"

class CAirplane;

// Camera distance limits of the detail decisions (world units), written by
// the scene every frame; a limit applies only when greater than 0.
extern double g_dDistanceLimitTS3;
extern double g_dDistanceLimitTS4;
extern double g_dDistanceLimitSuperModel;

// A window rectangle in pixels.
struct CViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Maps a world rectangle onto a device rectangle with one scale for both axes.
class CWindowMapping {
public:
    virtual ~CWindowMapping() = default;
    void Update();

    double m_scaleX = 1, m_offsetX = 0, m_scaleY = 1, m_offsetY = 0;
    double m_worldX0 = -1, m_worldY0 = -1, m_worldX1 = 1, m_worldY1 = 1;
    double m_deviceX0 = -1, m_deviceY0 = -1, m_deviceX1 = 1, m_deviceY1 = 1;
};

// a x + b y + c z + d = 0; a point is inside when the value is >= 0.
struct CClipPlane {
    float a = 0, b = 0, c = 0, d = 0;
    float Distance(float x, float y, float z) const { return a * x + b * y + c * z + d; }
    // Sutherland-Hodgman clip of n vertices (x, y, z triples) into out, which
    // must hold n + 1 vertices. Sets *changed when an edge crossed the plane.
    int ClipPolygon(int n, const float* in, float* out, bool* changed) const;
};

class CViewFrustum;

// xMin, yMin, zMin, xMax, yMax, zMax in scene units.
struct CClipBox {
    float v[6] = {0, 0, 0, 0, 0, 0};
    // Projected area of the largest near-clipped face (pixels); visibleArea
    // gets the largest face clipped by all six planes. 0 when no face is on
    // screen, all bits set when a point falls on the eye plane.
    uint32_t CalculateVisibleArea(const CViewFrustum& frustum, const CClipPlane* planes, int width,
                                  int height, uint32_t* visibleArea) const;
    // The same by clipping every face, whatever the box: what the measure
    // above must agree with (it only clips boxes that straddle the frustum).
    uint32_t ClipFaces(const CViewFrustum& frustum, const CClipPlane* planes, int height,
                       uint32_t* visibleArea) const;
    void CalculateMinAndMaxDistanceToNear(const CClipPlane* planes, float* minDistance,
                                          float* maxDistance) const;
    // True when the box lies beyond one of the planes by more than twice
    // the margin CalculateVisibleArea allows for rounding: then every box
    // inside this one measures 0 there, whatever the rounding of its own
    // corners. For culling groups of boxes before measuring each.
    bool IsBeyondAPlane(const CClipPlane* planes) const;
};

// The four measures a terrain object keeps of the last frame.
struct CTileMeasures {
    int m_nMinDistance = -1;
    int m_nMaxDistance = -1;
    uint32_t m_nArea = 0;
    uint32_t m_nVisibleArea = 0;
};

class CViewFrustum {
public:
    enum { kTop = 0, kBottom, kLeft, kRight, kFar, kNear };

    CViewFrustum(CAirplane& airplane, CSceneExtents& extents, CViewRect& windowRect);

    // Needs a current OpenGL context whose modelview is the frame's.
    void SetupProjection(float centreX, float centreY, float centreZ, float radius);
    void UpdateWindowMatrixAndPlanes();
    void SetViewWindow(const CViewRect& rect);
    double GetDefaultCameraHeight() const;

    // Screen measures of one box with this frame's planes and viewport; all
    // outputs are 0 first. TRUE when the box is visible.
    BOOL CalculateVisibilityAndDistances(const float box[6], uint32_t* area, uint32_t* visibleArea,
                                         int* minDistance, int* maxDistance) const;
    // The tiles' form: -1/-1/0/0 when not visible.
    BOOL MeasureTile(const float box[6], CTileMeasures& m) const;

    // The near distance the depth-buffer precision allows.
    static double NearForDepthBits(int bits);

    // Test and benchmark access: set the state of a frame without OpenGL.
    void SetFrameState(const float modelview[16], const float projection[16], const int viewport[4]);
    // Planes and window matrix as given, for frames no projection can make.
    void SetRawFrame(const CClipPlane planes[6], const float windowMatrix[16], const int viewport[4]);

    const float* GetWindowMatrix() const { return m_windowMatrix; }
    const float* GetModelview() const { return m_modelview; }
    const float* GetProjection() const { return m_projection; }
    const int* GetViewport() const { return m_viewport; }
    const CClipPlane* GetPlanes() const { return m_planes; }
    CSceneExtents& GetExtents() const { return m_extents; }
    CAirplane& GetAirplane() const { return m_airplane; }
    double GetNear() const { return m_near; }
    double GetFar() const { return m_far; }
    void GetFrustumBounds(double& l, double& b, double& r, double& t) const
    {
        l = m_left; b = m_bottom; r = m_right; t = m_top;
    }
    void GetViewWindow(double& xmin, double& ymin, double& xmax, double& ymax) const
    {
        xmin = m_viewXmin; ymin = m_viewYmin; xmax = m_viewXmax; ymax = m_viewYmax;
    }
    // The scale and translation put before the frustum in the last frame.
    void GetWindowScale(double& sx, double& sy, double& tx, double& ty) const
    {
        sx = m_sx; sy = m_sy; tx = m_tx; ty = m_ty;
    }

private:
    float m_windowMatrix[16];
    float m_modelview[16];
    float m_projection[16];
    int m_viewport[4];
    CClipPlane m_planes[6];
    CAirplane& m_airplane;
    CSceneExtents& m_extents;
    CViewRect& m_windowRect;
    double m_left = 0, m_bottom = 0, m_right = 0, m_top = 0;
    double m_near = 0, m_far = 0;
    double m_viewXmin = 0, m_viewYmin = 0, m_viewXmax = 0, m_viewYmax = 0;
    double m_sx = 0, m_sy = 0, m_tx = 0, m_ty = 0;
};

// dst = a * b, column order; dst may be a or b.
void MatrixMultiply4x4(float* dst, const float* a, const float* b);
void ExtractFrustumPlanes(CClipPlane* planes, const float* projection, const float* modelview);

void VectorSubtract(float* out, const float* a, const float* b);
void VectorScale(float* v, float s);
float VectorLength(const float* v);
float VectorDot(const float* a, const float* b);
void VectorCross(float* out, const float* a, const float* b);
void VectorNormalize(float* v);
void PlaneNormalFromPoints(float* plane, const float* p0, const float* p1, const float* p2);
void PlaneFromPoints(float* plane, const float* p0, const float* p1, const float* p2);
