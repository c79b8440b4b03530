// Playback of a fly route: whether it plays, how far along it the airplane
// is, what happens at its end, and when a new percent is due for the host's
// RoutePercent event.
#pragma once

#include "scene/FlyRoute.h"

class CRouteExecutor : public CFlyRoute {
public:
    CRouteExecutor() = default;

    int GetRouteMode() const { return m_nRouteMode; }
    // Starts (mode not 0) or stops the route from its beginning; FALSE (and
    // mode 0) when the route has no points.
    BOOL SetRouteMode(int mode);
    bool IsExecutingRoute() const { return m_nRouteMode != 0; }
    // Host and test seam: the route mode alone, without touching position
    // or points.
    void SetExecutingRoute(bool on) { m_nRouteMode = on ? 1 : 0; }
    // One frame of dt seconds along the route; FALSE when it ends or does not play.
    BOOL Advance(double dt);
    // Jumps to a fraction of the length (clamped to 0 .. 1); FALSE when no
    // route plays or it has no length.
    BOOL SetRoutePercent(double fraction);
    // TRUE once per change, with the percent.
    BOOL GetRoutePercentChanged(double& percent);
    double GetRoutePercent() const { return m_dPercent; }
    double GetRoutePosition() const { return m_dRoutePosition; }
    int GetRepetitionMode() const { return m_nRepetitionMode; }
    void SetRepetitionMode(int mode) { m_nRepetitionMode = mode; }
    double GetSpeedFactor() const { return m_dSpeedFactor; }
    void SetSpeedFactor(double factor) { m_dSpeedFactor = factor; }
    double GetLastTimeStep() const { return m_dLastTimeStep; }
    void CopyState(const CRouteExecutor& o);

protected:
    int m_nRouteMode = 0;
    double m_dRoutePosition = 0;
    double m_dStartSpeed = 1.0;
    int m_nRepetitionMode = 0;
    double m_dLastTimeStep = 0;
    double m_dSpeedFactor = 1.0;
    double m_dPercent = 0;
    double m_dLastPercentStep = 0;
    int m_bPercentChanged = 0;
};
