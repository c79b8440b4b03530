// The one 3D world of a viewer control: the project with its settings, the
// airplane and the ortho camera, the projection used to draw and pick, the
// terrain extents, and the frame drawn on request. The control tests its
// load state before nearly every dispatch method.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "CString.h"
#include "IniFile.h"
#include "MouseState.h"
#include "SceneExtents.h"
#include "scene/Airplane.h"
#include "scene/OrthoCamera.h"
#include "scene/OrthoNavigation.h"
#include "scene/Project.h"
#include "scene/ProjectSettings.h"
#include "scene/SceneStandIns.h"
#include "scene/ViewFrustum.h"

class CSorvexViewerCtrl;

// Process-wide texture-upload budget of a frame (ms, -1 none), written by the
// frame and read by the texture drapes.
extern int32_t g_nTextureUploadBudget;

// A line the user draws over the view: colour, width and its points.
class CFreehandLine {
public:
    // FALSE when the point lies less than 5 pixels (|dx| + |dy|) from the last.
    BOOL AddPoint(int x, int y);
    void SetColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        m_color[0] = r; m_color[1] = g; m_color[2] = b; m_color[3] = a;
    }
    uint8_t m_color[4] = {255, 0, 0, 128};
    double m_dWidth = 10.0;
    std::vector<CVector3f> m_Points;
    std::vector<CMousePoint> m_ScreenPoints;
    int32_t m_bNewSegment = 0;
    std::vector<CVector3f> m_Points2;
};

struct CViewpoint {
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, cameraV = 0, cameraH = 0;
};

class CScene {
public:
    // focusGroup: the control's focus-group slot, whose host-active flag
    // decides whether a frame is an active one.
    explicit CScene(volatile int32_t* focusGroup = nullptr, CSorvexViewerCtrl* control = nullptr);
    ~CScene();
    CScene(const CScene&) = delete;
    CScene& operator=(const CScene&) = delete;

    void ResetState();
    // Opens the project file ini object on the path with its extension made
    // ".P3D"; FALSE for an empty path.
    BOOL SetProjectFile(const char* path);
    BOOL OpenProjectFile(const char* path);
    BOOL DeleteProjectFile();
    void SetViewport(int width, int height);
    // The control's form: x and y are always 0.
    void SetViewport(int, int, int width, int height) { SetViewport(width, height); }
    void GetViewport(int v[4]) const { v[0] = 0; v[1] = 0; v[2] = m_Viewport.right; v[3] = m_Viewport.bottom; }
    BOOL ProjectLoad(CSorvexViewerCtrl* control, const char* path);
    BOOL ProjectLoad(const char* path) { return ProjectLoad(m_pControl, path); }
    // The control's unload: the project and the state (the control resets
    // the settings and the load state).
    void ProjectUnload();
    BOOL ProjectSaveSettings();
    BOOL Draw(double lowestLookAngle, const CViewRect* tileRect = nullptr);
    BOOL GetDefaultViewpoint(double& x, double& y, double& z, double& yaw, double& pitch, double& roll,
                             double& cameraV, double& cameraH) const;
    CViewpoint GetDefaultViewpoint() const;
    // Mouse navigation and ground clearance (MouseNavigation.cpp), run by
    // the frame with its matrices current. Each answers TRUE when it acted.
    BOOL EnforceMinimumHeight();
    BOOL MeasureMinimumHeight();
    BOOL DragPan();
    BOOL ZoomTowardCursor();
    // The wheel in the ORTHO view: each notch (a delta of 120) away from the
    // user brings the top view 1.25 times closer about the pixel under the
    // cursor (about the middle of the view for a negative pixel), toward the
    // user as far back. FALSE in the FLY view, where the wheel is the fly
    // input's.
    BOOL WheelZoom(int delta, int x, int y);
    // The control's OrthoInteractStatus; a scene without a control keeps its
    // own (0, PANNING, until set).
    int GetOrthoInteractStatus() const;
    void SetOrthoInteractStatus(int status) { m_nOrthoInteractStatus = status; }
    COrthoNavigation& GetNavigation() { return m_Navigation; }

    int GetLoadState() const { return m_nLoadState; }
    void SetLoadState(int s) { m_nLoadState = s; }
    bool IsLoaded() const { return m_nLoadState == 2; }
    int GetViewMode() const { return m_Settings.m_nViewMode; }
    void SetViewMode(int mode) { m_Settings.m_nViewMode = mode; }
    const CString& GetProjectFilePath() const { return m_strProjectPath; }
    // The file the project file ini object was opened on.
    const CString& GetProjectFileName() const { return m_strProjectFile; }
    bool IsActiveFrame() const;

    CAirplane& GetAirplane() { return m_Airplane; }
    CProjectSettings& GetSettings() { return m_Settings; }
    CProject& GetProject() { return m_Project; }
    CSceneExtents& GetExtents() { return m_Extents; }
    CViewFrustum& GetProjection() { return m_Projection; }
    COrthoCamera& GetOrthoCamera() { return m_OrthoCamera; }
    CMouseState& GetMouseState() { return m_MouseState; }
    CEnvironment& GetEnvironment() { return m_Environment; }
    double GetMinimumHeight() const { return m_dMinimumHeight; }
    void SetMinimumHeight(double h) { m_dMinimumHeight = h; }

    // Test seams: a hook run at the end of every drawn frame, and an unload
    // that throws.
    void SetDrawHook(std::function<void()> hook) { m_drawHook = std::move(hook); }
    void SetUnloadThrows(bool on) { m_unloadThrows = on; }

    int32_t m_bPanned = 0;
    int32_t m_bIdentify = 0;
    int32_t m_bZooming = 0;
    // When the held zoom last stepped, or last saw no gesture: its steps go
    // by the time held.
    uint32_t m_nZoomTick = 0;
    // Where the drag-pan's last step ended, and the press it belongs to
    // (its point and tick).
    CMousePoint m_dragAnchor, m_dragPress;
    uint32_t m_nDragPress = 0;
    bool m_bDragAnchor = false;
    std::atomic<int32_t> m_nLoadingMode{2};
    std::vector<CFreehandLine> m_FreehandLines;
    uint8_t m_FreehandColor[4] = {255, 0, 0, 128};
    double m_dFreehandWidth = 10.0;
    int32_t m_bDrawFreehandLines = 0;

private:
    CSorvexViewerCtrl* m_pControl;
    volatile int32_t* m_pFocusGroup;
    CMouseState m_MouseState;
    CIniFile m_ProjectFile;
    CString m_strProjectFile;
    CString m_strProjectPath;
    CViewRect m_Viewport;
    CSceneExtents m_Extents;
    CViewFrustum m_Projection;
    COrthoCamera m_OrthoCamera;
    CAirplane m_Airplane;
    CProjectSettings m_Settings;
    CProject m_Project;
    CEnvironment m_Environment;
    int32_t m_nLoadState = 0;
    COrthoNavigation m_Navigation;
    double m_dMinimumHeight = 0;
    // The pose of the last fly-view frame (position, angles, camera angles,
    // viewport), to tell a still view.
    std::array<double, 10> m_lastPose{};
    int m_nOrthoInteractStatus = 0;
    std::function<void()> m_drawHook;
    bool m_unloadThrows = false;
};
