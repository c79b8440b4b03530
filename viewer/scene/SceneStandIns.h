// The parts of the scene that later work fills in, each answering "nothing
// there": no route, no sky picture, no themes, no weather. Each keeps the
// name and calls its real class will have, so the owner replaces it in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CString.h"
#include "scene/Environment.h"
#include "scene/EnvironmentSettings.h"
#include "scene/Matrix4f.h"
#include "scene/Meteo.h"
#include "themes/GlFont.h"

using BOOL = int;

class CProject;
class CProjectSettings;
class CMemoryIniFile;
class CIniFile;
class CSceneExtents;
class CAirplane;
class CScene;

// Reader of the vector datasets a route comes from; no dataset yet.
class COrbalDatasetClient {
public:
    virtual ~COrbalDatasetClient() = default;
};

// A flight route: no route is ever read, so every query fails.
class CFlyRoute : public COrbalDatasetClient {
public:
    virtual BOOL GetPositionAt(double, double& , double& , double& ) { return 0; }
    virtual BOOL GetAttitudeAt(double, double&, double&, double&) { return 0; }
    virtual BOOL GetCameraAt(double, double&, double&) { return 0; }
    virtual BOOL GetSpeedAt(double, double&) { return 0; }
    virtual BOOL RunEventsAt(double, CProjectSettings*) { return 0; }
    BOOL RouteUnload() { return 1; }
};

// Playback of a route: mode 0 is no route.
class CRouteExecutor : public CFlyRoute {
public:
    int GetRouteMode() const { return m_nRouteMode; }
    void SetRouteMode(int mode) { m_nRouteMode = mode; }
    bool IsExecutingRoute() const { return m_nRouteMode != 0; }
    // Test and host seam: a route running or not, without route points.
    void SetExecutingRoute(bool on) { m_nRouteMode = on ? 1 : 0; }
    double GetRoutePercent() const { return m_dPercent; }
    void SetRoutePercent(double p) { m_dPercent = p; }
    // Moves along the route by a time step; without a route it ends it.
    BOOL Advance(double) { return 0; }

protected:
    void CopyExecutorState(const CRouteExecutor& o)
    {
        m_nRouteMode = o.m_nRouteMode;
        m_dRoutePosition = o.m_dRoutePosition;
        m_dStartSpeed = o.m_dStartSpeed;
        m_nRepetitionMode = o.m_nRepetitionMode;
        m_dLastTimeStep = o.m_dLastTimeStep;
        m_dSpeedFactor = o.m_dSpeedFactor;
        m_dPercent = o.m_dPercent;
        m_dLastPercentStep = o.m_dLastPercentStep;
        m_bPercentChanged = o.m_bPercentChanged;
    }

    int m_nRouteMode = 0;
    double m_dRoutePosition = 0;
    double m_dStartSpeed = 0;
    int m_nRepetitionMode = 0;
    double m_dLastTimeStep = 0;
    double m_dSpeedFactor = 1.0;
    double m_dPercent = -1.0;
    double m_dLastPercentStep = 0;
    int m_bPercentChanged = 0;
};

// Joystick, mouse and wheel input of the fly mode; the map of keys the host
// reports pressed.
class CFlyInput {
public:
    std::map<int, int> m_PressedKeys;
};

// Vector lines: none.
class CVectors {
public:
    BOOL Draw(double) { return 0; }
    BOOL Remove() { return 1; }
};

// Program VRML theme and its model cache: none loaded.
class CVrmlModelCache {};

// The graphic objects' texture cache slot of one viewer (themes/TextureGl.cpp).
void ResetTextureCache(int slot);

// Route events and route playback have nothing to do until they exist.
// Movies are recorded by CAviMovie (movie/AviMovie.h).
class CRouteEvents {};
