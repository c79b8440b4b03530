// The fly-mode viewpoint: the airplane (position, attitude, speed), the
// camera that looks away from the flight direction, and the frame timer that
// gives each step its time. World x east, y north, z up, metres; yaw 0 faces
// north and grows counter-clockwise; speeds in km/h.
#pragma once

#include <chrono>
#include <cstdint>

#include "SceneExtents.h"
#include "scene/Matrix4f.h"
#include "scene/RouteExecutor.h"
#include "scene/SceneStandIns.h"
#include "scene/ViewFrustum.h"

class CMemoryIniFile;
class CIniFile;
class CProject;
class CProjectSettings;

// Frame times on the monotonic clock (nanosecond counts).
class CPerformanceTimer {
public:
    CPerformanceTimer() { Start(); }
    // Always TRUE: the monotonic clock is always there.
    BOOL Start();
    void Restart();
    // Measures on every fifth call (the mean of the five frames since the
    // last measurement once running); the other calls return the stored time.
    double GetFrameTime();
    double GetElapsed() const;
    double GetElapsedAndMark();
    double GetFramesPerSecond() const { return m_dFramesPerSecond; }

    // Test seam: the clock in nanoseconds (null: steady_clock).
    static void SetClockSource(int64_t (*source)());

private:
    static int64_t Now();
    int64_t m_start = 0;
    int64_t m_frequency = 1000000000;
    int64_t m_last = 0;
    double m_dFramesPerSecond = 0;
    double m_dFrameTime = 0;
    int m_nCallCounter = 0;
};

class CFlyCamera {
public:
    CFlyCamera() { UpdateMatrix(); }
    CFlyCamera(const CFlyCamera& o) = default;
    CFlyCamera& operator=(const CFlyCamera& o);

    // absolute 1 sets, 0 adds. Angles are wrapped into [0, 360].
    void SetAngles(double v, double h, BOOL absolute);
    void GetAngles(double& v, double& h) const { v = m_V; h = m_H; }
    void UpdateMatrix();
    BOOL Load(const CMemoryIniFile& ini);
    BOOL Save(CIniFile& ini) const;
    const CMatrix4f& GetMatrix() const { return m_matrix; }

private:
    double m_V = 0, m_H = 0;
    CMatrix4f m_matrix;
};

class CAirplane : public CRouteExecutor {
public:
    CAirplane(CSceneExtents* extents = nullptr, CViewRect* viewport = nullptr);
    CAirplane(const CAirplane&) = delete;
    // Copies the navigation state (not the route points); self-copy is a no-op.
    CAirplane& operator=(const CAirplane& o);

    BOOL Load(CProject* project, const CMemoryIniFile& ini);
    BOOL Save(CIniFile& ini) const;

    // Viewpoint files (".v3d", section "FLY"). Save writes the path with its
    // extension replaced by ".v3d"; TRUE when all eight keys were written.
    BOOL ViewpointSave(const char* path) const;
    // Reads the ".v3d" of the path without touching the airplane; a missing
    // key leaves its output as it was. TRUE when all eight keys were read.
    static BOOL ReadViewpoint(const char* path, double& x, double& y, double& z, double& yaw, double& pitch,
                              double& roll, double& v, double& h);
    // Reads the path itself and moves the airplane and its camera there;
    // TRUE when the six airplane keys were present (what was found is
    // applied either way).
    BOOL ViewpointLoad(const char* path);

    void SetMoving(BOOL moving);
    BOOL IsMoving() const { return m_bMoving; }
    double GetSpeed() const { return m_bMoving ? m_dSpeed : 0.0; }
    double GetSpeedValue() const { return m_dSpeed; }
    void SetSpeed(double value, BOOL absolute = 1);
    void SetSpeedIfPositive(double value) { m_dSpeed = value > 0.0 ? value : 0.0; }
    void SetPosition(double x, double y, double z, BOOL absolute = 1);
    void GetPosition(double& x, double& y, double& z) const { x = m_x; y = m_y; z = m_z; }
    void ResetPosition();
    void SetAngles(double yaw, double pitch, double roll, BOOL absolute = 1);
    void GetAngles(double& yaw, double& pitch, double& roll) const { yaw = m_yaw; pitch = m_pitch; roll = m_roll; }

    // One frame: advance, build the model-view matrix and load it.
    void Step(CProjectSettings* settings, double lowestLookAngle);
    // One keyboard tick of turning; rates in degrees per second.
    void Turn(double yawRate, double pitchRate, double rollIncrease, double pitchLevelling, double rollLevelling);
    void TurnAtRate(double yawRate, double pitch, double roll);
    void MoveRelative(double dx, double dy, double dz, BOOL keepHorizontal, BOOL keepVertical);

    CFlyCamera& GetCamera() { return m_camera; }
    const CFlyCamera& GetCamera() const { return m_camera; }
    CPerformanceTimer& GetTimer() { return m_timer; }
    double GetFrameTime() const { return m_dFrameTime; }
    double GetMeasuredSpeed() const { return m_dMeasuredSpeed; }
    // The model-view matrix of the last step.
    const CMatrix4f& GetModelview() const { return m_modelview; }
    CProject* GetProject() const { return m_pProject; }
    // The attitude matrix A = B Rx(pitch) Ry(roll) Rz(yaw).
    CMatrix4f AttitudeMatrix() const;
    // The axis matrix B: world (x, y, z) to eye (x, z, -y).
    static CMatrix4f AxisMatrix();
    // Restores the process-wide turning state (tests).
    static void ResetTurnState();

private:
    void ApplyAngleLimits(bool limitRoll);

    CProject* m_pProject = nullptr;
    CSceneExtents* m_pExtents;
    CViewRect* m_pViewport;
    CFlyCamera m_camera;
    double m_x = 0, m_y = 0, m_z = 0;
    double m_yaw = 0, m_pitch = 0, m_roll = 0;
    double m_dSpeed = 0;
    BOOL m_bMoving = 0;
    CPerformanceTimer m_timer;
    double m_dFrameTime = 0;
    double m_dMaxFrameTime = 0.1;
    double m_lastPosition[3] = {0, 0, 0};
    uint32_t m_nLastClock = 0;
    double m_dMeasuredSpeed = 0;
    CMatrix4f m_modelview;
};
