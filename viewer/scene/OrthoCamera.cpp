/*
 * Keeps a camera over a scene scaled down by its largest size, and loads it into OpenGL.
 * SetOrthographic or SetPerspective fixes the frustum and resets the zoom window to it; Zoom,
 * ZoomToRect, Pan and ScaleAbout then change only that window, while Move and Rotate change the
 * placing. Nothing reaches OpenGL until Apply, which needs a current context and combines window,
 * frustum and placing.
 */
#include "scene/OrthoCamera.h"

#include <algorithm>
#include <cmath>

#include "GlHeaders.h"

namespace {
constexpr double kDegToRad = 0.017453292519943295;
}

COrthoCamera::COrthoCamera(CSceneExtents* extents, CViewRect* viewport)
    : m_pViewport(viewport), m_pExtents(extents)
{
    // Both pointers are borrowed and may be null. The frustum takes the extents as they are now;
    // later changes to them count only when a projection is set again.
    SetOrthographic();
}

double COrthoCamera::HalfSize() const
{
    if (!m_pExtents || !(m_pExtents->m_largestSize > 0.0)) return 0.5;
    const double l = m_pExtents->m_largestSize;
    // Half the longest side in scaled units: sides 200, 100 and 50 with a largest size of 200 give
    // 0.5.
    return std::max({m_pExtents->m_sizeX, m_pExtents->m_sizeY, m_pExtents->m_sizeZ}) / l / 2.0;
}

void COrthoCamera::SetOrthographic()
{
    const double h = HalfSize();
    m_dFieldOfView = 0;
    // With the camera at 2h, near h and far 3h enclose depths from -h to h around the origin.
    m_dNear = h;
    m_dFar = 3 * h;
    m_frustum[0] = m_frustum[1] = -h;
    m_frustum[2] = m_frustum[3] = h;
    for (int k = 0; k < 4; ++k) m_window[k] = m_frustum[k];
    m_position = CMatrix4f();
    m_position.SetTranslation(CVector3f(0, 0, float(2 * h)));
}

void COrthoCamera::SetPerspective(double f)
{
    const double h = HalfSize();
    m_dFieldOfView = f;
    m_dNear = 0.001 * h;
    m_dFar = m_dNear + 100 * h;
    // Half the opening at the near plane: h = 0.5 and 60 degrees give 0.0005 x tan 30, about
    // 0.00029. The frustum is square; Apply brings in the viewport's aspect.
    const double e = m_dNear * std::tan(f / 2.0 * kDegToRad);
    m_frustum[0] = m_frustum[1] = -e;
    m_frustum[2] = m_frustum[3] = e;
    for (int k = 0; k < 4; ++k) m_window[k] = m_frustum[k];
    m_position = CMatrix4f();
    m_position.SetTranslation(CVector3f(0, 0, float(1.75 * h)));
}

void COrthoCamera::Move(double dx, double dy, double dz, BOOL reset)
{
    // A reset takes effect only together with a positive dz. Steps come in world units: 50 in a
    // scene of 200 moves the camera by 0.25.
    if (reset && dz > 0) m_position = CMatrix4f();
    const double l = m_pExtents && m_pExtents->m_largestSize > 0.0 ? m_pExtents->m_largestSize : 1.0;
    const CVector3f t = m_position.GetTranslation();
    m_position.SetTranslation(CVector3f(float(t.x + dx / l), float(t.y + dy / l), float(t.z + dz / l)));
}

CVector3f COrthoCamera::GetPosition() const
{
    const double l = m_pExtents ? m_pExtents->m_largestSize : 1.0;
    const CVector3f t = m_position.GetTranslation();
    return CVector3f(float(t.x * l), float(t.y * l), float(t.z * l));
}

void COrthoCamera::Rotate(double dTilt, double dSide, double dHeading, BOOL reset)
{
    if (reset) m_fTilt = m_fSide = m_fHeading = 0;
    m_fTilt = float(std::clamp(double(m_fTilt) + dTilt, 0.0, 90.0));
    m_fSide = float(std::clamp(double(m_fSide) + dSide, -90.0, 90.0));
    double heading = m_fHeading;
    // A huge or NaN step is ignored, which also keeps the wrapping loops short. 350 plus 20 wraps
    // to 10.
    if (std::fabs(dHeading) < 10000.0) heading += dHeading;
    if (std::fabs(heading) >= 10000.0) heading = 0;
    while (heading >= 360.0) heading -= 360.0;
    while (heading < 0.0) heading += 360.0;
    m_fHeading = float(heading);
}

void COrthoCamera::PixelToWindow(int px, int py, double& wx, double& wy) const
{
    CWindowMapping map;
    map.m_worldX0 = m_window[0];
    map.m_worldY0 = m_window[1];
    map.m_worldX1 = m_window[2];
    map.m_worldY1 = m_window[3];
    if (m_pViewport) {
        map.m_deviceX0 = std::min(m_pViewport->left, m_pViewport->right);
        map.m_deviceX1 = std::max(m_pViewport->left, m_pViewport->right);
        map.m_deviceY0 = std::min(m_pViewport->top, m_pViewport->bottom);
        map.m_deviceY1 = std::max(m_pViewport->top, m_pViewport->bottom);
    }
    map.Update();
    // Inverts device = world x scale + offset; an axis with zero scale answers 0 instead of
    // dividing by it.
    wx = map.m_scaleX != 0 ? (px - map.m_offsetX) / map.m_scaleX : 0.0;
    wy = map.m_scaleY != 0 ? (py - map.m_offsetY) / map.m_scaleY : 0.0;
}

void COrthoCamera::Zoom(double k, int px, int py)
{
    if (!(k > 0.0)) return;
    const double hw = (m_window[2] - m_window[0]) / 2.0 / k, hh = (m_window[3] - m_window[1]) / 2.0 / k;
    double cx = (m_window[0] + m_window[2]) / 2.0, cy = (m_window[1] + m_window[3]) / 2.0;
    // The pixel becomes the new centre, unlike in ScaleAbout, where the point keeps its place. Two
    // negative coordinates keep the old centre. k = 2 halves the window.
    if (!(px < 0 && py < 0)) PixelToWindow(px, py, cx, cy);
    m_window[0] = cx - hw;
    m_window[2] = cx + hw;
    m_window[1] = cy - hh;
    m_window[3] = cy + hh;
}

void COrthoCamera::ZoomToRect(const CViewRect& r)
{
    double ax, ay, bx, by;
    // Both corners are converted before the window changes, because PixelToWindow reads it. The
    // rectangle may be dragged in any direction.
    PixelToWindow(r.left, r.top, ax, ay);
    PixelToWindow(r.right, r.bottom, bx, by);
    if (ax == bx || ay == by) return;  // an empty rectangle would leave no window
    m_window[0] = std::min(ax, bx);
    m_window[2] = std::max(ax, bx);
    m_window[1] = std::min(ay, by);
    m_window[3] = std::max(ay, by);
}

void COrthoCamera::Pan(int x0, int y0, int x1, int y1)
{
    double ax, ay, bx, by;
    PixelToWindow(x0, y0, ax, ay);
    PixelToWindow(x1, y1, bx, by);
    // The window goes against the drag, so the picture follows the cursor.
    m_window[0] -= bx - ax;
    m_window[2] -= bx - ax;
    m_window[1] -= by - ay;
    m_window[3] -= by - ay;
}

void COrthoCamera::ScaleAbout(double scale, double wx, double wy)
{
    const double width = m_window[2] - m_window[0];
    const double fw = m_frustum[2] - m_frustum[0];
    if (!(scale > 0.0) || !(width > 0.0) || !std::isfinite(wx) || !std::isfinite(wy)) return;
    // The width stays between 1/10000 and 20 times the frustum's: with a frustum of 1, doubling a
    // width of 15 stops at 20. Height takes the same corrected factor, so the proportions hold.
    if (fw > 0.0) scale = std::clamp(width * scale, fw / 10000.0, fw * 20.0) / width;
    // Halving -0.5..0.5 about 0.25 gives -0.125..0.375, with the point still three quarters
    // across.
    m_window[0] = wx + (m_window[0] - wx) * scale;
    m_window[2] = wx + (m_window[2] - wx) * scale;
    m_window[1] = wy + (m_window[1] - wy) * scale;
    m_window[3] = wy + (m_window[3] - wy) * scale;
}

void COrthoCamera::Apply()
{
    const int w = m_pViewport ? m_pViewport->right - m_pViewport->left : 1;
    const int hp = m_pViewport ? m_pViewport->bottom - m_pViewport->top : 1;
    const double a = hp != 0 ? double(w) / hp : 1.0;
    const double fw = m_frustum[2] - m_frustum[0];
    const double ww = m_window[2] - m_window[0], wh = m_window[3] - m_window[1];
    const double cx = (m_window[0] + m_window[2]) / 2.0, cy = (m_window[1] + m_window[3]) / 2.0;
    double s = 1.0;
    // The smaller factor keeps the whole window visible. For an 800 x 400 viewport and a 1 x 1
    // window and frustum, s is 0.5: the height fills the view and the width has room to spare.
    if (fw > 0 && ww > 0 && wh > 0 && a > 0) s = std::min(fw / ww, fw / wh / a);
    double q[16] = {0};
    q[0] = s;
    q[5] = a * s;
    q[10] = 1;
    q[15] = 1;
    if (fw > 0) {
        q[12] = -2.0 * s * cx / fw;
        q[13] = -2.0 * a * s * cy / fw;
    }
    glMatrixMode(GL_PROJECTION);
    // Loaded before glFrustum or glOrtho multiplies onto it, so the zoom acts on projected
    // coordinates and works for both projections.
    glLoadMatrixd(q);
    if (m_dFieldOfView > 0) glFrustum(m_frustum[0], m_frustum[2], m_frustum[1], m_frustum[3], m_dNear, m_dFar);
    else glOrtho(m_frustum[0], m_frustum[2], m_frustum[1], m_frustum[3], m_dNear, m_dFar);
    const CMatrix4f r = CMatrix4f::RotationX(m_fTilt * kDegToRad) * CMatrix4f::RotationY(m_fSide * kDegToRad) *
                        CMatrix4f::RotationZ(m_fHeading * kDegToRad);
    m_modelview = m_position.RigidInverse() * r;
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_modelview.m);
    // Applied last, so it stretches heights before any rotation. m_modelview itself does not
    // contain this scale.
    glScaled(1, 1, m_dZScale);
}
