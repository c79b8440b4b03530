// Mouse navigation of the scene: the double-click flight toward or away from
// a terrain point, and the unprojection of a pixel to a terrain point that it
// shares with the drag-pan, the held zoom and the ground clearance (CScene).
#pragma once

#include <cstdint>

using BOOL = int;

class CScene;
class CSceneExtents;

// Pixel (window coordinates, y downward) to a world point with the current
// matrices and viewport: the depth at (x, viewport height - y) must lie
// strictly between 0 and 1 (the sky, at 1, gives nothing). FALSE (point
// 0, 0, 0) otherwise, and for a pixel row outside the viewport.
BOOL UnprojectPixel(int x, int y, const CSceneExtents& extents, double& wx, double& wy, double& wz);

class COrthoNavigation {
public:
    // Frames of one flight.
    static constexpr int kSteps = 35;

    COrthoNavigation();
    // A flight toward (direction 1) or away from (-1) the terrain point under
    // the pixel, taken up by the next Apply; replaces a pending one and
    // cancels a running one. TRUE.
    BOOL Begin(int x, int y, int direction);
    // One step of the flight; TRUE when it moved the airplane.
    BOOL Apply(CScene& scene);

    int GetPixelX() const { return m_pixel[0]; }
    int GetPixelY() const { return m_pixel[1]; }
    BOOL IsActive() const { return m_bActive; }
    int GetStepsLeft() const { return m_nStepsLeft; }
    double GetTurn() const { return m_dTurn; }
    const double* GetStepFactors() const { return m_factors; }
    const double* GetTarget() const { return m_target; }
    const double* GetStart() const { return m_start; }
    int GetDirection() const { return m_nDirection; }

    // Total yaw change toward the target of a flight from start with the
    // given yaw (degrees); 0 when the target lies straight below or above.
    static double TurnToward(const double start[3], const double target[3], double yaw);
    // The camera's vertical angle folded to 0..90 from the horizon.
    static double FoldCameraAngle(double v);

private:
    void Reset();

    int32_t m_pixel[2] = {-1, -1};
    int32_t m_bActive = 0;
    double m_target[3] = {0, 0, 0};
    double m_start[3] = {0, 0, 0};
    double m_dTurn = 0;
    int32_t m_nStepsLeft = 0;
    double m_factors[3] = {0, 0, 0};
    int32_t m_nDirection = 1;
    // A flight started in the ORTHO view moves the top view's window too:
    // the window at the start and the clicked point in its coordinates.
    bool m_bTopView = false;
    double m_window[4] = {0, 0, 0, 0};
    double m_windowTarget[2] = {0, 0};
};
