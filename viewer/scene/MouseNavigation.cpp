// Mouse navigation and ground clearance of a frame: the double-click flight,
// the drag-pan, the held zoom and the minimum height, all reading back the
// depth buffer of the frame being drawn.
#include <GL/glu.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Clock.h"
#include "CoverageArea.h"
#include "GlHeaders.h"
#include "KeyState.h"
#include "SceneExtents.h"
#include "SorvexViewerCtrl.h"
#include "scene/OrthoNavigation.h"
#include "scene/Scene.h"

namespace {

// The value of pi these movements have always turned with.
constexpr double kPi = 3.1415;

// Share of the distance to the point under the cursor that the held zoom
// covers in each kHeldZoomFrameMs it is held. The zoom goes by the time it
// is held, not by the frames drawn meanwhile: a slow or loaded machine
// draws fewer frames, and the user still expects the same approach for the
// same hold. One step per frame of the fastest render timer.
constexpr double kHeldZoomStep = 0.025;
constexpr double kHeldZoomFrameMs = 20.0;
// The most time one frame's step stands for: a frame that comes after a
// long stall (the window hidden, the machine busy) does not leap.
constexpr uint32_t kHeldZoomLongestMs = 250;

// Interaction statuses (OrthoInteractStatusValue).
enum { PANNING = 0, ZOOMOUT = 3, ZOOMWINDOW = 4, ROTATEPANNING = 5 };

bool Inside(const CProject& project, double x, double y)
{
    double e[6];
    project.GetExtents(e);
    return x > e[0] && x < e[3] && y > e[1] && y < e[4];
}

void StopAirplane(CAirplane& airplane)
{
    if (airplane.IsMoving() || airplane.GetSpeedValue() > 0.0) airplane.SetMoving(0);
}

bool Down(const CMouseState& m, int kind) { return m.Get(kind).time != 0; }

}  // namespace

BOOL UnprojectPixel(int x, int y, const CSceneExtents& extents, double& wx, double& wy, double& wz)
{
    wx = wy = wz = 0.0;
    GLdouble modelview[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int row = viewport[3] - y;
    // A row outside the viewport has no depth of this frame.
    if (x < 0 || y < 0 || row < 0 || row >= viewport[3] || x >= viewport[2]) return FALSE;
    GLfloat depth = 1.0f;
    glReadPixels(x, row, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    if (!(depth > 0.0f && depth < 1.0f)) return FALSE;
    GLdouble sx, sy, sz;
    if (!gluUnProject(x, row, depth, modelview, projection, viewport, &sx, &sy, &sz)) return FALSE;
    wx = sx * extents.m_largestSize + extents.m_centreX;
    wy = sy * extents.m_largestSize + extents.m_centreY;
    wz = sz * extents.m_largestSize + extents.m_centreZ;
    return TRUE;
}

COrthoNavigation::COrthoNavigation() = default;

void COrthoNavigation::Reset()
{
    m_pixel[0] = m_pixel[1] = -1;
    m_bActive = 0;
    for (int k = 0; k < 3; ++k) m_target[k] = m_start[k] = m_factors[k] = 0.0;
    m_dTurn = 0.0;
    m_nStepsLeft = 0;
    m_nDirection = 1;
    m_bTopView = false;
}

BOOL COrthoNavigation::Begin(int x, int y, int direction)
{
    Reset();
    m_pixel[0] = x;
    m_pixel[1] = y;
    m_nDirection = direction;
    return TRUE;
}

double COrthoNavigation::TurnToward(const double start[3], const double target[3], double yaw)
{
    const double h = std::hypot(target[0] - start[0], target[1] - start[1]);
    // Straight below or above: no heading to turn to.
    if (!(h > 0.0)) return 0.0;
    const double a = (yaw + 90.0) * kPi / 180.0;
    const double c = h * std::cos(a) + start[0] - target[0];
    const double d = h * std::sin(a) + start[1] - target[1];
    const double s = std::min(1.0, std::sqrt(c * c + d * d) / 2.0 / h);
    return 2.0 * std::asin(s) * 180.0 / kPi;
}

double COrthoNavigation::FoldCameraAngle(double v)
{
    if (v >= 0.0 && v <= 180.0) return v > 90.0 ? 180.0 - v : v;
    if (v >= 180.0 && v <= 360.0) return v <= 270.0 ? v - 180.0 : 360.0 - v;
    return v;
}

BOOL COrthoNavigation::Apply(CScene& scene)
{
    const int status = scene.GetOrthoInteractStatus();
    if (status != PANNING && status != ZOOMWINDOW && status != ROTATEPANNING) return FALSE;
    CAirplane& airplane = scene.GetAirplane();
    if (!m_bActive && (m_pixel[0] != -1 || m_pixel[1] != -1)) {
        double p[3];
        if (!UnprojectPixel(m_pixel[0], m_pixel[1], scene.GetExtents(), p[0], p[1], p[2]) ||
            !Inside(scene.GetProject(), p[0], p[1])) {
            Reset();
            return FALSE;
        }
        for (int k = 0; k < 3; ++k) m_target[k] = p[k];
        airplane.GetPosition(m_start[0], m_start[1], m_start[2]);
        m_nStepsLeft = kSteps;
        const double d = std::sqrt((m_target[0] - m_start[0]) * (m_target[0] - m_start[0]) +
                                   (m_target[1] - m_start[1]) * (m_target[1] - m_start[1]) +
                                   (m_target[2] - m_start[2]) * (m_target[2] - m_start[2])) /
                         70.0;
        for (double& f : m_factors) f = m_nDirection < 0 ? -2.0 * d : d;
        double yaw, pitch, roll;
        airplane.GetAngles(yaw, pitch, roll);
        m_dTurn = TurnToward(m_start, m_target, yaw);
        double v, h;
        airplane.GetCamera().GetAngles(v, h);
        if (FoldCameraAngle(v) > 65.0) {
            // Looking steeply down or up: no turn, and further across.
            m_dTurn = 0.0;
            m_factors[0] *= 1.33;
            m_factors[1] *= 1.33;
        }
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (m_pixel[0] > viewport[2] / 2) m_dTurn = -m_dTurn;
        // The top view follows the flight as a camera looking straight down
        // from the airplane would: it closes in on the clicked point (or
        // backs away from it) by the flight's share of the distance, the
        // point staying under the cursor; it keeps north up.
        m_bTopView = scene.GetViewMode() == ORTHO;
        if (m_bTopView) {
            COrthoCamera& camera = scene.GetOrthoCamera();
            camera.GetZoomWindow(m_window);
            camera.WindowPoint(m_pixel[0], m_pixel[1], m_windowTarget[0], m_windowTarget[1]);
        }
        m_pixel[0] = m_pixel[1] = -1;
        m_bActive = 1;
        StopAirplane(airplane);
    }
    if (m_bActive && m_nStepsLeft > 0) {
        const double v[3] = {m_target[0] - m_start[0], m_target[1] - m_start[1], m_target[2] - m_start[2]};
        const double L = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (L > 0.0) {
            const double k = kSteps - m_nStepsLeft;
            airplane.SetPosition(m_start[0] + k * v[0] / L * m_factors[0], m_start[1] + k * v[1] / L * m_factors[1],
                                 m_start[2] + k * v[2] / L * m_factors[2], 1);
            if (m_dTurn != 0.0) airplane.SetAngles(m_dTurn / kSteps, 0.0, 0.0, 0);
            if (m_bTopView) {
                COrthoCamera& camera = scene.GetOrthoCamera();
                camera.SetZoomWindow(m_window);
                camera.ScaleAbout(1.0 - k * m_factors[2] / L, m_windowTarget[0], m_windowTarget[1]);
            }
            --m_nStepsLeft;
            return TRUE;
        }
    }
    Reset();
    return FALSE;
}

int CScene::GetOrthoInteractStatus() const
{
    return m_pControl ? m_pControl->GetOrthoInteractStatus() : m_nOrthoInteractStatus;
}

BOOL CScene::DragPan()
{
    const int status = GetOrthoInteractStatus();
    if (status != PANNING && status != ZOOMOUT) return FALSE;
    if (m_bIdentify || m_bZooming) return FALSE;
    const CMouseState& mouse = m_MouseState;
    const bool held = Down(mouse, CMouseState::LDown);
    // A release that came before the frame ends the drag with the moves
    // made since its last step: on a slow frame the end of the drag would
    // otherwise be dropped. Once: the drag is over.
    const bool released = !held && m_bDragAnchor;
    if (!held && !released) return FALSE;
    if (Down(mouse, CMouseState::RDown) || Down(mouse, CMouseState::MDown)) {
        m_bDragAnchor = false;
        return FALSE;
    }
    if (released) m_bDragAnchor = false;
    else if (GetTickCount() - mouse.Get(CMouseState::Move).time >= 1000) return FALSE;
    // The pan goes on from where the last step of this press left it: when
    // several moves arrive between two frames (a slow or loaded machine)
    // the picture still follows the whole way, not only the last move.
    const uint32_t pressTime = released ? m_nDragPress : mouse.Get(CMouseState::LDown).time;
    const CMousePoint press = released ? m_dragPress : mouse.Get(CMouseState::LDown).point;
    const bool sameDrag = released || (m_bDragAnchor && m_nDragPress == pressTime);
    const CMousePoint P = sameDrag ? m_dragAnchor : mouse.Previous(), C = mouse.Current();
    if ((P.x == C.x && P.y == C.y) || P.x < 0 || P.y < 0) return FALSE;
    // Each move is used once.
    m_MouseState.SetPrevious(C);
    if (!released) {
        m_dragAnchor = C;
        m_dragPress = press;
        m_nDragPress = pressTime;
        m_bDragAnchor = C.x >= 0 && C.y >= 0;
    }
    if (C.x < 0 || C.y < 0) return FALSE;
    if (status == PANNING) {
        if (std::abs(P.x - press.x) <= 3 && std::abs(P.y - press.y) <= 3) return FALSE;
    }
    StopAirplane(m_Airplane);
    // The top view shows the drag itself: the ground under the cursor stays
    // under it, over the sea as well, where no depth tells a point.
    // The airplane goes as far over the ground as the window does, so the
    // fly view comes back over what the top view was moved to.
    if (m_Settings.m_nViewMode == ORTHO) {
        double px, py, cx, cy;
        m_OrthoCamera.WindowPoint(P.x, P.y, px, py);
        m_OrthoCamera.WindowPoint(C.x, C.y, cx, cy);
        m_OrthoCamera.Pan(P.x, P.y, C.x, C.y);
        const double L = m_Extents.m_largestSize;
        m_Airplane.SetPosition(-(cx - px) * L, -(cy - py) * L, 0.0, 0);
        // After the release nothing is held back any more.
        if (!released) m_bPanned = 1;
        return TRUE;
    }
    double p[3], c[3];
    if (!UnprojectPixel(P.x, P.y, m_Extents, p[0], p[1], p[2]) || !Inside(m_Project, p[0], p[1])) return FALSE;
    if (!UnprojectPixel(C.x, C.y, m_Extents, c[0], c[1], c[2]) || !Inside(m_Project, c[0], c[1])) return FALSE;
    m_Airplane.SetPosition(-(c[0] - p[0]), -(c[1] - p[1]), 0.0, 0);
    if (!released) m_bPanned = 1;
    return TRUE;
}

BOOL CScene::ZoomTowardCursor()
{
    const int status = GetOrthoInteractStatus();
    if (status != PANNING && status != ZOOMWINDOW && status != ROTATEPANNING) return FALSE;
    const CMouseState& mouse = m_MouseState;
    const bool left = Down(mouse, CMouseState::LDown), right = Down(mouse, CMouseState::RDown),
               middle = Down(mouse, CMouseState::MDown);
    const bool in = left && !right && !middle, out = right && !left && !middle;
    const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    const uint32_t now = GetTickCount();
    if (m_bIdentify || m_bPanned || (status == PANNING && !ctrl) || (!in && !out)) {
        m_bZooming = 0;
        m_nZoomTick = now;
        return FALSE;
    }
    const CMousePoint C = mouse.Current();
    if (C.x < 0 || C.y < 0) return TRUE;
    // The time this step stands for: since the last step, or, for the first
    // one, since the press or the last frame without the gesture, whichever
    // came later (Ctrl may come after the button).
    uint32_t held = now - m_nZoomTick;
    if (!m_bZooming) held = std::min(held, now - mouse.Get(in ? CMouseState::LDown : CMouseState::RDown).time);
    held = std::min(held, kHeldZoomLongestMs);
    m_nZoomTick = now;
    m_bZooming = 1;
    StopAirplane(m_Airplane);
    const double steps = held / kHeldZoomFrameMs;
    // Nearer by the share of the distance that so many steps compound to
    // (farther: the distance grown as many times).
    const double share = in ? 1.0 - std::pow(1.0 - kHeldZoomStep, steps) : std::pow(1.0 + kHeldZoomStep, steps) - 1.0;
    if (m_Settings.m_nViewMode == ORTHO) {
        // The top view comes as much closer about the point under the
        // cursor as the airplane does below (or goes back as far).
        double wx, wy;
        m_OrthoCamera.WindowPoint(C.x, C.y, wx, wy);
        m_OrthoCamera.ScaleAbout(in ? 1.0 - share : 1.0 + share, wx, wy);
    }
    double q[3];
    if (!UnprojectPixel(C.x, C.y, m_Extents, q[0], q[1], q[2])) return TRUE;
    if (Inside(m_Project, q[0], q[1])) {
        double p[3];
        m_Airplane.GetPosition(p[0], p[1], p[2]);
        const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (L > 0.0) {
            const double s = (in ? share : -share) * L;
            m_Airplane.SetPosition(p[0] + s * d[0] / L, p[1] + s * d[1] / L, p[2] + s * d[2] / L, 1);
        }
    }
    return TRUE;
}

BOOL CScene::WheelZoom(int delta, int x, int y)
{
    if (m_Settings.m_nViewMode != ORTHO || delta == 0) return FALSE;
    double w[4], wx, wy;
    m_OrthoCamera.GetZoomWindow(w);
    wx = (w[0] + w[2]) / 2.0;
    wy = (w[1] + w[3]) / 2.0;
    if (x >= 0 && y >= 0) m_OrthoCamera.WindowPoint(x, y, wx, wy);
    m_OrthoCamera.ScaleAbout(std::pow(0.8, delta / 120.0), wx, wy);
    return TRUE;
}

BOOL CScene::MeasureMinimumHeight()
{
    double x, y, z;
    m_Airplane.GetPosition(x, y, z);
    // The coverage cells say where there is ground to measure; the scene's
    // own extent (its super-model) has ground too, also when no cell of the
    // list reaches it (a project made elsewhere, or no list of its own).
    const bool onScene = m_Extents.m_calculated && x >= m_Extents.m_minX && x <= m_Extents.m_maxX &&
                         y >= m_Extents.m_minY && y <= m_Extents.m_maxY;
    if (!onScene && !IsInCoverageArea(x, y)) {
        if (z < 0.0) m_Airplane.SetPosition(x, y, 0.0, 1);
        m_dMinimumHeight = 0.0;
        return FALSE;
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    double p[3];
    if (!UnprojectPixel((viewport[2] - viewport[0]) / 2, viewport[3] - 1, m_Extents, p[0], p[1], p[2])) {
        // Sky under the bottom of the view: push on upward until terrain
        // shows, but never past 50 over the highest ground of the scene.
        // Over ground with no tiles (off the territory, inside a wide
        // coverage list) terrain never shows, and an unbounded push would
        // climb 50 a frame for as long as the flight lasts.
        const double top = m_Extents.m_maxZ;
        const double ceiling = (std::isfinite(top) && top > -DBL_MAX ? std::max(top, 0.0) : 0.0) + 50.0;
        m_dMinimumHeight = std::min(m_dMinimumHeight + 50.0, std::max(ceiling, 50.0));
        return FALSE;
    }
    if (Inside(m_Project, p[0], p[1])) {
        m_dMinimumHeight = std::max(p[2], 0.0) + 50.0;
        return TRUE;
    }
    m_dMinimumHeight = 0.0;
    return FALSE;
}

BOOL CScene::EnforceMinimumHeight()
{
    double x, y, z;
    m_Airplane.GetPosition(x, y, z);
    if (m_dMinimumHeight >= 50.0 && z < m_dMinimumHeight) {
        m_Airplane.SetPosition(x, y, m_dMinimumHeight, 1);
        return TRUE;
    }
    return FALSE;
}
