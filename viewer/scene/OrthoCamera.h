// The camera of the ORTHO view mode: a view from above the scene, tilted,
// turned, moved, zoomed into a window or panned, with a parallel or a
// perspective projection. Built orthographic.
#pragma once

#include "SceneExtents.h"
#include "scene/Matrix4f.h"
#include "scene/ViewFrustum.h"

class COrthoCamera {
public:
    // Runs SetOrthographic, so the camera draws as built.
    COrthoCamera(CSceneExtents* extents, CViewRect* viewport);

    void SetOrthographic();
    void SetPerspective(double fieldOfView);
    void Move(double dx, double dy, double dz, BOOL reset);
    CVector3f GetPosition() const;
    void Rotate(double dTilt, double dSide, double dHeading, BOOL reset);
    void GetAngles(float& tilt, float& side, float& heading) const
    {
        tilt = m_fTilt;
        side = m_fSide;
        heading = m_fHeading;
    }
    void Zoom(double factor, int px = -1, int py = -1);
    void ZoomToRect(const CViewRect& r);
    void Pan(int x0, int y0, int x1, int y1);
    // The zoom-window point shown at a pixel (y downward), through the same
    // mapping as Zoom and Pan.
    void WindowPoint(int px, int py, double& wx, double& wy) const { PixelToWindow(px, py, wx, wy); }
    // The window's sizes times the scale, the point (wx, wy) kept where it
    // is on screen: below 1 the view comes closer. The window stays between
    // a ten-thousandth and twenty times the frustum's width, so no gesture
    // ends on a window with nothing or everything in it.
    void ScaleAbout(double scale, double wx, double wy);
    void SetZoomWindow(const double w[4]) { for (int k = 0; k < 4; ++k) m_window[k] = w[k]; }
    // Loads the projection and the model-view.
    void Apply();

    void GetFrustum(double& l, double& b, double& r, double& t) const
    {
        l = m_frustum[0]; b = m_frustum[1]; r = m_frustum[2]; t = m_frustum[3];
    }
    void GetZoomWindow(double w[4]) const { for (int k = 0; k < 4; ++k) w[k] = m_window[k]; }
    double GetNear() const { return m_dNear; }
    double GetFar() const { return m_dFar; }
    double GetFieldOfView() const { return m_dFieldOfView; }
    const CMatrix4f& GetModelview() const { return m_modelview; }
    double m_dZScale = 1.0;

private:
    // Half the largest scene size in scene units.
    double HalfSize() const;
    // Pixel to zoom-window coordinates.
    void PixelToWindow(int px, int py, double& wx, double& wy) const;

    CViewRect* m_pViewport;
    CSceneExtents* m_pExtents;
    float m_fTilt = 0, m_fSide = 0, m_fHeading = 0;
    CMatrix4f m_position;
    CMatrix4f m_modelview;
    double m_frustum[4] = {0, 0, 0, 0};  // left, bottom, right, top
    double m_dFieldOfView = 0;
    double m_dNear = 0, m_dFar = 0;
    double m_window[4] = {0, 0, 0, 0};  // xmin, ymin, xmax, ymax
};
