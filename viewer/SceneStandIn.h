// The scene, the airplane, the frame timer and the project settings as far as
// the control needs them today. The full scene replaces these classes in
// place; their names and members are the ones the control calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "CString.h"

// Seconds between two moments of one frame.
class CPerformanceTimer {
public:
    void Start() { Restart(); }
    void Restart() { m_start = std::chrono::steady_clock::now(); }
    double GetFrameTime() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    double GetFramesPerSecond() const
    {
        const double t = GetFrameTime();
        return t > 0.0 ? 1.0 / t : 0.0;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

class CAirplane {
public:
    void GetPosition(double& x, double& y, double& z) const { x = m_x; y = m_y; z = m_z; }
    void SetPosition(double x, double y, double z) { m_x = x; m_y = y; m_z = z < 0.0 ? 0.0 : z; }
    void GetAngles(double& yaw, double& pitch, double& roll) const { yaw = m_yaw; pitch = m_pitch; roll = m_roll; }
    void SetAngles(double yaw, double pitch, double roll) { m_yaw = yaw; m_pitch = pitch; m_roll = roll; }
    // 0 while the flight is paused.
    double GetSpeed() const { return m_moving ? m_speed : 0.0; }
    void SetSpeed(double speed)
    {
        m_speed = speed < 0.0 ? 0.0 : speed;
        m_moving = m_speed > 0.0;
    }
    void SetSpeedIfPositive(double speed) { SetSpeed(speed > 0.0 ? speed : 0.0); }
    void SetPause(bool moving) { m_moving = moving; m_timer.Restart(); }
    bool IsExecutingRoute() const { return m_executingRoute; }
    void SetExecutingRoute(bool on) { m_executingRoute = on; }
    double GetRoutePercent() const { return m_routePercent; }
    void SetRoutePercent(double p) { m_routePercent = p; }
    CPerformanceTimer& GetTimer() { return m_timer; }

private:
    double m_x = 0, m_y = 0, m_z = 0;
    double m_yaw = 0, m_pitch = 0, m_roll = 0;
    double m_speed = 0;
    bool m_moving = false;
    bool m_executingRoute = false;
    double m_routePercent = -1.0;
    CPerformanceTimer m_timer;
};

class CProjectSettings {
public:
    void SetDefaults() { m_defaultsSet = true; }
    bool m_defaultsSet = false;
};

enum ViewModeValue { ORTHO = 0, FLY = 1 };

struct CViewpoint {
    double x = 0, y = 0, z = 0;
};

class CScene {
public:
    explicit CScene(volatile int32_t* focusGroup = nullptr) : m_focusGroup(focusGroup) {}

    // Reads [PROJECT] ViewMode of the project file; FALSE when the file
    // cannot be read. The load state becomes 2 (loaded).
    bool ProjectLoad(const char* path);
    bool ProjectSaveSettings() { return m_loadState == 2; }
    void ProjectUnload();

    int GetLoadState() const { return m_loadState; }
    void SetLoadState(int s) { m_loadState = s; }
    bool IsLoaded() const { return m_loadState == 2; }
    int GetViewMode() const { return m_viewMode; }
    void SetViewMode(int mode) { m_viewMode = mode; }
    const CString& GetProjectFilePath() const { return m_path; }

    // Also sets the OpenGL viewport.
    void SetViewport(int x, int y, int width, int height);
    void GetViewport(int v[4]) const { for (int i = 0; i < 4; ++i) v[i] = m_viewport[i]; }

    // Clears colour and depth; the hook (tests, later the terrain) draws after.
    void Draw(double zenithAngle);
    void SetDrawHook(std::function<void()> hook) { m_drawHook = std::move(hook); }

    CViewpoint GetDefaultViewpoint() const { return m_defaultViewpoint; }
    void SetDefaultViewpoint(const CViewpoint& v) { m_defaultViewpoint = v; }

    CAirplane& GetAirplane() { return m_airplane; }
    CProjectSettings& GetSettings() { return m_settings; }
    // Test switch: make the next unload throw.
    void SetUnloadThrows(bool on) { m_unloadThrows = on; }

private:
    volatile int32_t* m_focusGroup;
    int m_loadState = 0;
    int m_viewMode = FLY;
    CString m_path;
    int m_viewport[4] = {0, 0, 0, 0};
    CViewpoint m_defaultViewpoint;
    CAirplane m_airplane;
    CProjectSettings m_settings;
    std::function<void()> m_drawHook;
    bool m_unloadThrows = false;
};
