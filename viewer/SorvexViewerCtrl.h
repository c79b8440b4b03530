// The 3D viewer control: owns the scene, the OpenGL targets (the window's
// surface or an off-screen pbuffer), the render timer and the project's load
// and unload. It is driven through typed members or its dispatch table, and
// tells its host about changes through event sinks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "Dispatch.h"
#include "Events.h"
#include "MouseState.h"
#include "Pbuffer.h"
#include "Qzimage.h"
#include "scene/Scene.h"
#include "ViewerHost.h"
#include "ViewerPeriphery.h"

class COrbalDatasetInfo;
class CFlyParameters;
class CViewerOverlays;
class CMovieRecorder;

using COLORREF = uint32_t;
constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The off-screen target of the drawing-speed test. The default is a
// 1280 x 1024 EGL pbuffer with its own context.
class ISpeedTestTarget {
public:
    virtual ~ISpeedTestTarget() = default;
    virtual bool Create(int width, int height) = 0;
    virtual bool MakeCurrent() = 0;
    // Presents the frame; false when the target cannot present.
    virtual bool Swap() = 0;
    virtual void Destroy() = 0;
};
std::unique_ptr<ISpeedTestTarget> MakeEglSpeedTestTarget();

class CSorvexViewerCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "VORTANA3DVIEWER.Vortana3DViewerCtrl.1";
    static constexpr const char* kClassId = "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}";
    static constexpr int kMaxViewers = 10;
    static constexpr int kTimerId = 1;

    // Dispatch ids of the members built here.
    enum : DISPID {
        DISPID_PROJECTVIEWMODE = 14, DISPID_TIMERENABLED = 42,
        DISPID_ATTACHATTITUDE = 64, DISPID_ATTACHHEADING = 65, DISPID_ATTACHALTIMETER = 66,
        DISPID_ATTACHAIRSPEED = 67, DISPID_PROJECTLOAD = 68, DISPID_PROJECTUNLOAD = 69,
        DISPID_PROJECTSAVESETTINGS = 70, DISPID_CANCELQUERYUNLOAD = 96, DISPID_ATTACHOVERVIEW = 98,
        DISPID_RENDERINGSETWINDOW = 105, DISPID_RENDERINGSETBITMAP = 106,
        DISPID_PROJECTLOADFROMINTERNET = 112, DISPID_BACKCOLOR = -501, DISPID_ABOUTBOX = -552,
        DISPID_FLYINTERACTSTATUS = 40, DISPID_ORTHOINTERACTSTATUS = 41,
    };

    explicit CSorvexViewerCtrl(IViewerHost* host = nullptr);
    ~CSorvexViewerCtrl() override;
    CSorvexViewerCtrl(const CSorvexViewerCtrl&) = delete;
    CSorvexViewerCtrl& operator=(const CSorvexViewerCtrl&) = delete;

    // The host window; a control made by the factory gets it before OnCreate.
    void SetHost(IViewerHost* host) { m_host = host; }
    IViewerHost* GetHost() const { return m_host; }

    // --- window life ------------------------------------------------------
    int OnCreate();
    void OnDestroy();
    void OnSize(int cx, int cy);
    void OnPaint();
    void OnTimer(int id);
    bool IsCreated() const { return m_created; }

    // --- rendering targets ------------------------------------------------
    void SetUpOpenGLWindow();
    BOOL SetUpOpenGLBitmap(int maxWidth, int maxHeight, int depthBits, CString& error);
    void ReleaseOpenGL();
    bool MakeTargetCurrent();
    void ReleaseTarget();
    BOOL RenderingSetWindow();
    BOOL RenderingSetBitmap(long maxWidth, long maxHeight, long depthBits);
    static BOOL MeasureDrawingSpeed(int& framesPerSecond, ISpeedTestTarget* target = nullptr);
    static void DrawTestSphere(float radius);
    bool IsBitmapMode() const { return m_bitmapMode; }
    QzimageHandle GetOffscreenImage() const { return m_offscreenImage; }
    // The bitmap mode's off-screen target (null otherwise), for a host that
    // reads more of the last frame than its colours (its depths).
    CPbuffer* GetBitmapTarget() const { return m_pbuffer.get(); }
    bool HasWindowTarget() const { return m_windowSurface != nullptr; }

    // --- frame, timer, project ----------------------------------------------
    void PaintView();
    void RenderScene();
    void StartTimer();
    void StopTimer();
    BOOL GetTimerEnabled() const { return m_timerRunning; }
    void SetTimerEnabled(BOOL on);
    BOOL ProjectLoad(const CString& path, BOOL isInternetProject);
    BOOL ProjectUnload();
    void CancelQueryUnload() { m_unloadAllowed = false; }
    BOOL ProjectSaveSettings();
    BOOL ProjectLoadFromInternet(const CString& url);
    long GetProjectViewMode() const { return m_drawingSpeed; }
    void SetProjectViewMode(long value);
    // Frame period of the render timer for a drawing speed and processor count.
    static int TimerPeriod(int drawingSpeed, int processors);
    static int DrawingSpeedClass(int drawingSpeed);
    int GetTimerPeriod() const;

    // --- instruments, sync, colours -------------------------------------------
    void AttachAttitude(IDispatch* d) { m_attitude = d; }
    void AttachHeading(IDispatch* d) { m_heading = d; }
    void AttachAltimeter(IDispatch* d) { m_altimeter = d; }
    void AttachAirspeed(IDispatch* d) { m_airspeed = d; }
    void AttachOverview(IDispatch* d) { m_overview = d; }
    BOOL GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll, double* pitch,
                           double* camV, double* camH);
    void SendViewSync();
    long OnUpdateAirplaneSettings(CSorvexViewerCtrl* sender, long lParam);
    void AboutBox();
    void RegisterFileTypes();
    // The model builder's path: the host path with every "SorvexViewer" made "SorvexBuilder".
    static std::string BuilderPath(const std::string& hostPath);
    COLORREF GetForeColor() const { return m_foreColor; }
    COLORREF GetBackgroundColor() const { return m_backgroundColor; }
    uint32_t GetBackColor() const { return m_backColor; }
    void SetBackColor(uint32_t oleColor) { m_backColor = oleColor; }
    void SetModifiedFlag() { m_projectModified = true; }
    void ClearModifiedFlag() { m_projectModified = false; }
    bool IsProjectModified() const { return m_projectModified; }
    void SetRouteStarted(bool on, double speedBefore) { m_routeStarted = on; m_speedBeforeRoute = speedBefore; }

    CScene& GetScene() { return m_scene; }
    // The mouse record lives in the scene, whose navigation reads it.
    CMouseState& GetMouseState() { return m_scene.GetMouseState(); }
    int32_t GetOrthoInteractStatus() const { return m_interactionStatus; }

    // --- mouse input, interaction status, identify (ViewerInput.cpp) ---------
    // Flags are MK_ values, points client-area pixels.
    void OnLButtonDblClk(uint32_t flags, CMousePoint point);
    void OnLButtonDown(uint32_t flags, CMousePoint point);
    void OnLButtonUp(uint32_t flags, CMousePoint point);
    void OnRButtonDblClk(uint32_t flags, CMousePoint point);
    void OnRButtonDown(uint32_t flags, CMousePoint point);
    void OnRButtonUp(uint32_t flags, CMousePoint point);
    void OnMButtonDown(uint32_t flags, CMousePoint point);
    void OnMButtonUp(uint32_t flags, CMousePoint point);
    // The held buttons (MK_ flags) ended out of the viewer's sight (a modal
    // dialog took the release, the focus went away): released at `point`.
    void OnPressesLost(uint32_t buttons, CMousePoint point);
    void OnMouseMove(uint32_t flags, CMousePoint point);
    BOOL OnMouseWheel(uint32_t flags, int16_t delta, CMousePoint point);
    // Handling of interaction statuses 1 to 7.
    void HandleMouseInStatus(int kind, uint32_t flags, int x, int y);
    // Run by the tick: identifies what lies under a held left press.
    BOOL IdentifyUnderCursor();
    void SetOrthoInteractStatus(long value);
    long GetFlyInteractStatus() const { return 0; }
    void SetFlyInteractStatus(long value);
    // -2 immediate identify on, -1 off, 0 or more the identify mode.
    void SetIdentifyMode(long value);
    long GetIdentifyMode() const { return m_identifyMode; }
    int32_t GetFlyInteractValue() const { return m_flyInteractValue; }
    int32_t GetFlightParameterLayout() const { return m_flightLayout; }
    bool IsMouseDriving() const { return m_mouseDriving; }
    CMousePoint GetDrivingAnchor() const { return m_drivingAnchor; }
    bool IsIdentifyDone() const { return m_identifyDone; }
    bool IsDrawingFreehand() const { return m_drawingFreehand; }
    double GetRecordedSpeed() const { return m_recordedSpeed; }
    void SetRecordedSpeed(double speed) { m_recordedSpeed = speed; }
    CFlyInput& GetFlyInput() { return m_flyInput; }
    CFlyKeyboard& GetFlyKeyboard() { return m_flyInput.GetKeyboard(); }
    // Keys carry Windows virtual-key codes.
    void OnKeyDown(uint32_t key, uint32_t repeat, uint32_t flags);
    void OnKeyUp(uint32_t key, uint32_t repeat, uint32_t flags);
    // Joystick moves: buttons as bits, x in the low and y in the high word.
    void OnJoystickMove(uint32_t buttons, uint32_t position);
    // A joystick button pressed or released: button events, the route button.
    void OnJoystickButton(uint32_t buttons, uint32_t position);
    // Chooses and captures a joystick; the warnings go to the host's message box.
    BOOL SetupJoystick(BOOL messages);
    // Reads the captured joystick and hands a changed state to OnJoystickMove;
    // the tick runs it.
    void PollJoystick();
    int32_t GetJoystickId() const { return m_joystickId; }
    // The selection among several joysticks: their names in, the chosen
    // index out (-1: cancelled). The UI target installs its dialog.
    using JoystickChooser = std::function<int(const std::vector<CString>& names)>;
    static void SetJoystickChooser(JoystickChooser chooser);
    // Test seam: answers in place of the project's identify pass.
    using IdentifyHook = std::function<int(int x, int y, CString& model, CString& theme, int& themeType, int& key,
                                           double& wx, double& wy, double& wz, CString& textKey)>;
    void SetIdentifyHook(IdentifyHook hook) { m_identifyHook = std::move(hook); }
    int GetDrawingSpeed() const { return m_drawingSpeed; }
    int GetFotrixCount() const;
    // The hidden map-control instance by its place in creation order (1 to
    // 9); null before the window exists or when the component is missing.
    // The tile texture loaders decode through the 9th, 8th and 7th.
    IDispatch* GetFotrix(int ordinal) const;
    vortana::com::CEventSinks<IVortana3DViewerEvents>& Events() { return m_events; }

    // Process-wide: the viewers in the table, in order.
    static int GetViewerCount();
    static CSorvexViewerCtrl* GetViewer(int i);
    static int32_t HostActive(int group);
    // Injection points: the speed test, the processor count (0: the
    // machine's), the thread affinity applied by ProjectLoad.
    static void SetSpeedTest(std::function<BOOL(int&)> test);
    static void SetProcessorCount(int count);
    static int ProcessorCount();
    static void SetAffinityHook(std::function<void(uint64_t mask)> hook);
    static bool NoThrottling();
    // The pbuffer driver of bitmap mode (null: EGL).
    static void SetPbufferDriver(IPbufferDriver* driver);
    // Process-wide switches set through ProjectViewMode's special values.
    static int32_t DisplaySwitch(int which);

    // --- automation members (ViewerDispatch.cpp, ViewerProperties.cpp,
    // ViewerMethods.cpp, ViewerViewpoints.cpp) ------------------------------------
    // Invoke serves the interface's table (ViewerDispatchTable.h): it checks
    // the arguments, applies the common rules of the row (project guard with
    // trace, FLY only, project-modified mark, rendering target) and runs the
    // member below. Called directly, a member runs its own body only: hosts
    // go through Invoke, tests may call either.
    HRESULT GetIDOfName(const char* name, DISPID* id) override;
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;
    // Dispatch sinks of the event interface (the hosting control's).
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override { return m_dispatchEvents.Advise(sink, cookie); }
    HRESULT Unadvise(uint32_t cookie) override { return m_dispatchEvents.Unadvise(cookie); }
    // The guard of a row: TRUE when the row's rules let the body run; on
    // failure the trace hook hears the member's method name. Bodies whose
    // guard depends on their arguments pass the rules themselves.
    bool Admit(DISPID id, bool put, int rules = -1);
    // The control's own invoke interface, the same pointer every time and
    // no reference added.
    IDispatch* GetIDispatch() { return this; }
    // The base class's modified flag (persistent state of the control),
    // apart from the project-modified flag.
    void SetBaseModifiedFlag(bool on) { m_baseModified = on; }
    bool IsBaseModified() const { return m_baseModified; }
    // Reads an ini value into `value` (emptied first) with a 1023-character
    // buffer, one trailing newline cut; TRUE when at least one character came.
    static BOOL ReadIniString(const char* section, const char* key, const char* defaultValue, CString& value,
                              const char* file);

    // properties
    long GetProjectModelNumber();
    CString GetSkyImage();
    void SetSkyImage(const CString& path);
    double GetSunAzimuth();
    void SetSunAzimuth(double v);
    double GetSunElevation();
    void SetSunElevation(double v);
    CString GetMoonImage();
    void SetMoonImage(const CString& path);
    long GetFlyMode();
    void SetFlyMode(long mode);
    BOOL GetFlyPause();
    void SetFlyPause(BOOL moving);
    double GetFlyAirplaneSpeed();
    void SetFlyAirplaneSpeed(double speed);
    BOOL GetFlyKeyboardEnableCameraRotate();
    void SetFlyKeyboardEnableCameraRotate(BOOL on);
    double GetFlyAirplaneElevation();
    void SetFlyAirplaneElevation(double z);
    double GetFlyCameraVAngle();
    void SetFlyCameraVAngle(double v);
    double GetFlyCameraHAngle();
    void SetFlyCameraHAngle(double h);
    CString GetViewPointsInfo();
    CString GetCopyrightLabel() const { return m_labelText; }
    void SetCopyrightLabel(const CString& text);
    // One of the eight attitude values (0 x ... 7 camera H).
    double GetAttitudeValue(int which);
    void SetAttitudeValue(int which, double value);
    double GetRoutePercent();
    void SetRoutePercent(double value);
    double GetMaxZenithAngle() const { return m_maxZenithAngle; }
    void SetMaxZenithAngle(double value);
    bool IsZenithLimitSuspended() const { return m_zenithSuspended; }
    long GetErrorsNumber();
    // indexed properties
    CString GetProjectModelPath(long index);
    CString GetProjectModelName(long index);
    CString GetModelThemeName(const CString& model, long index, const char* method);
    BOOL GetModelShow(const CString& model);
    void SetModelShow(const CString& model, BOOL show);
    void SetModelShowTexture(const CString& model, const CString& theme, BOOL show);
    void SetModelShowTheme(const CString& model, const CString& theme, BOOL show);
    void SetModelShowVRMLobjects(const CString& model, const CString& theme, BOOL show);
    long GetModelTextureMaxLevel(const CString& model, const CString& theme);
    void SetModelQuality(const CString& model, const CString& theme, double value);
    void SetModelTextureUsableLevel(const CString& model, const CString& theme, long level);
    // Flight increase and levelling values: which 0 speed, 1 yaw, 2 pitch,
    // 3 roll, 4 roll levelling, 5 pitch levelling.
    double GetFlyIncrease(int which, long flyMode);
    void SetFlyIncrease(int which, long flyMode, double value);
    BOOL GetGraphicsShow(const CString& name);
    void SetGraphicsShow(const CString& name, BOOL show);
    BOOL GetEventObjectShow(const CString& name);
    void SetEventObjectShow(const CString& name, BOOL show);
    CString GetErrorsString(long index);
    // methods
    BOOL SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch, double camV,
                           double camH);
    void SetFocus();
    BOOL ProjectAddModel(const CString& path, const CString& name);
    BOOL ProjectRemoveModel(const CString& name);
    BOOL ViewpointSave(const CString& path);
    BOOL ViewpointLoad(const CString& path, BOOL animate);
    BOOL RouteUnload();
    BOOL RouteExecute(long repetitionMode);
    BOOL RouteLoad(const CString& datasetPath, const CString& modelName, long elevationMode, double elevationValue,
                   const CString& elevationAttribute, long elevationType, long speedMode, double speedValue,
                   const CString& speedAttribute, long cameraVMode, double cameraV, const CString& cameraVAttribute,
                   long cameraHMode, double cameraH, const CString& cameraHAttribute, long pitchMode,
                   double pitchValue, const CString& pitchAttribute, long rollMode, double rollValue,
                   const CString& rollAttribute, const CString& eventAttributes);
    BOOL OrthoReset() { return TRUE; }
    BOOL FlyReset();
    BOOL FlyResetCamera();
    BOOL FlyResetAirplanePosition();
    BOOL FlyResetAirplaneAngles();
    BOOL FlyResetAirplaneAnglesToCamera() { return TRUE; }
    BOOL FlySetAirplanePosition(double x, double y, double z);
    BOOL FlySetAirplaneAngles(double yaw, double pitch, double roll);
    BOOL FlySetAirplane(double x, double y, double z, double yaw, double pitch, double roll);
    BOOL FlyGetAirplane(double* x, double* y, double* z, double* yaw, double* pitch, double* roll);
    BOOL FlyGetAirplanePosition(double* x, double* y, double* z);
    BOOL FlyGetAirplaneAngles(double* yaw, double* pitch, double* roll);
    // The first argument is the vertical angle, the second the horizontal.
    BOOL FlySetCameraAngles(double angleV, double angleH);
    BOOL FlyGetCameraAngles(double* angleV, double* angleH);
    BOOL FlyAnimate() { return TRUE; }
    BOOL ImageSize(const CString& path, long* width, long* height);
    void KeyPressed(long vKey);
    void KeyReleased(long vKey);
    BOOL SaveView2Qzimage(long image, long width, long height, double x, double y, double z, double heading,
                          double roll, double pitch, double camV, double camH);
    BOOL GetProjectExtents(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax, double* zmax);
    CString DoIdentify(long width, long height, long xClick, long yClick, double x, double y, double z,
                       double heading, double roll, double pitch, double camV, double camH);
    void SetMinRequestTextureChange(long lowQuality, long highQuality);
    double TinEvaluate(double x, double y);
    // The dataset description of a path; null when it is missing or does not read.
    static std::unique_ptr<COrbalDatasetInfo> ReadDatasetInfo(const CString& path);
    BOOL GraphicsCreateFacades(const CString& dataset, const CString& theme, const CString& texture,
                               const CString& height, const CString& identify);
    BOOL GraphicsCreateViaduct(const CString& dataset, const CString& theme, double width, double step,
                               double tinOffset);
    BOOL GraphicsCreateSea(const CString& dataset, const CString& theme, const CString& texture, double repX,
                           double repY);
    BOOL GraphicsCreateWood(const CString& dataset, const CString& theme, long faces, double radius, double height,
                            const CString& texture);
    BOOL EventObjectSetDefaultColor(const CString& theme, long r, long g, long b, long a);
    BOOL IdentifyTerrain(long px, long py, double* x, double* y, double* z);
    BOOL ModelLookup(const CString& model, const char* method);
    BOOL POIadd(long id, double x, double y, double z, double width, double height, const CString& imagePath,
                short rT, short gT, short bT, short alpha);
    BOOL POIaddHBITMAP(long id, double x, double y, double z, double width, double height, long bitmap, short rT,
                       short gT, short bT, short alpha);
    BOOL POIremove(long id);
    double StaticLinesCreate(const CString& model, const CString& dataset, short r, short g, short b, short a,
                             short width, double tinOffset, double polygonOffset);
    void StaticLinesRemove();
    // The pick precision of the loaded models (smallest positive TIN cell size).
    double PickPrecision();
    // Members whose bodies come with the overlays, image export and movies
    // (ViewerPendingMembers.cpp until then).
    BOOL GetMovieIsStarted();
    BOOL MovieStart(const CString& path, long repetitions, long fps, long frameMax, const CString& overlayPath,
                    long overlayTransparent, BOOL showFlyParameters, BOOL showOverview, long left, long right,
                    long top, long bottom);
    BOOL MovieStop();
    BOOL ViewSave(const CString& path);
    BOOL ViewSaveEx(long width, long height, const CString& path);
    BOOL ViewSaveTiled(const CString& path, long tileWidth, long tileHeight, long factor);
    BOOL Render2QzimageEx(long image, long width, long height);
    void OnLabelTextChanged();
    void ResetFlySpeedMeasure();
    // Members of the hidden methods, the map-service overlay and the overview path.
    CString GetOverviewPath();
    BOOL Qzpri3(const CString& access, const CString& source, const CString& dest, BOOL openGlMode);
    void Qzpri4(const CString& access, BOOL b1, BOOL b2);
    BOOL RasterOverlay(const CString& url, long type, const CString& layers, const CString& user,
                       const CString& password, long imageType, long quality, const CString& srs);
    // The map server of the last raster overlay (read by the map-service
    // texture manager) and the two switches of the hidden overlay method.
    const CRasterOverlaySettings& GetRasterOverlaySettings() const { return m_periphery.raster; }
    bool GetCrosshairSwitch() const { return m_periphery.crosshair; }
    bool GetMakerLabelSwitch() const { return m_periphery.makerLabel; }
    // Flight time in seconds of an animated viewpoint load over a distance.
    static double AnimationFlightTime(double distance);
    // Bitmap handles of the point-of-interest pictures: a host registers a
    // bitmap it keeps alive and passes the handle; unknown handles give null.
    static long RegisterBitmapHandle(const VortanaBitmap* bitmap);
    static void ReleaseBitmapHandle(long handle);
    static const VortanaBitmap* BitmapFromHandle(long handle);
    CRouteEvents& GetRouteEvents() { return m_routeEvents; }
    bool IsRouteStarted() const { return m_routeStarted; }
    // The frame's overlays and the movie (FrameOverlays, ViewExport, MovieRecorder).
    CFlyParameters& GetFlyParameters() { return *m_flyParameters; }
    CViewerOverlays& GetOverlays() { return *m_overlays; }
    CMovieRecorder& GetMovie() { return *m_movie; }

    int32_t GetFocusGroup() const { return m_focusGroup; }
    // This viewer's own slot of the shared texture cache (0 to 9), kept for
    // its whole life; beyond ten viewers the last slot is shared.
    int GetTextureSlot() const { return m_textureSlot >= 0 ? m_textureSlot : kMaxViewers - 1; }
    void SetFocusGroup(int32_t g) { m_focusGroup = g; }
    int GetKeyboardCameraRotate() const { return m_keyboardCameraRotate; }
    int GetKeyboardCameraRotateCompanion() const { return m_keyboardCameraRotateCompanion; }

private:
    struct InvokeBinding;
    // Starts the airplane's route and tells the host (RouteStarted).
    void StartRoute();
    BOOL LoadRouteFile(const CString& path);
    static void StopSound();
    // The bodies of the table's rows, in the table's order.
    static const InvokeBinding* InvokeBindings();
    friend class CFrameOverlays;
    friend class CViewExport;
    friend class CMovieRecorder;
    void ReadViewerIni();
    void ClearWithBackColor();
    // Clears and sets the drawing state of a scene frame (the window's
    // frames shade smoothly, exported ones flat).
    void BeginSceneFrame(bool smoothShading);
    void PresentTarget();
    // Ends a frame that a paint copies: presents it, or in bitmap mode
    // queues its read-back for CopyBitmapToPaint.
    void PresentFrameForPaint();
    void CopyBitmapToPaint(VortanaDC* dc);
    void UpdateInstruments();
    void FireProjectModified();
    // Status-0 mouse handling of the tick: right double-click and right hold.
    void TickMouse();
    bool MouseReachesScene() const;
    // The same, and the next tick draws.
    bool MouseWakesScene();
    void EndLeftPress();
    void LeftReleased(uint32_t flags, CMousePoint point);
    void NoteLeftPressMoved(uint32_t flags, CMousePoint point);
    // Points of interest added while an identify's press was held, added
    // once it ends (in the order they came), by id.
    void AddHeldBackPois();
    std::vector<std::pair<long, std::function<void()>>> m_heldBackPois;
    void RightReleased(uint32_t flags, CMousePoint point);
    void MiddleReleased(uint32_t flags, CMousePoint point);

    IViewerHost* m_host = nullptr;
    bool m_created = false;
    // state of the frame and timer
    int m_drawingSpeed = -1;
    bool m_drawingSuspended = false;
    bool m_timerRunning = false;
    // The render timer's idle rule: a still view with nothing loading is
    // drawn again only once a second (the frame's steps still run then), not
    // at the timer's rate; anything that may change the picture (the view,
    // a call of the host, a resize, loading, a route, a recording) brings
    // full rate back at once.
    static constexpr int kSettledFrames = 60;
    static constexpr uint32_t kIdleRedrawMs = 3000;
    bool FrameWouldRepeat();
    // The next tick draws (once; full rate only if the frame finds work).
    void MarkViewChanged() { m_redrawAsked = true; }
    bool m_redrawAsked = false;
    int m_stillFrames = 0;
    uint32_t m_lastPaintTick = 0;
    static constexpr int kViewValues = 15;
    double m_lastView[kViewValues] = {};
    int m_skippedFrames = 0;

public:
    // Timer ticks whose drawing the idle rule skipped (tests, statistics).
    int GetSkippedFrameCount() const { return m_skippedFrames; }

private:
    bool m_unloadAllowed = false;
    bool m_projectModified = false;
    bool m_routeStarted = false;
    double m_speedBeforeRoute = 0.0;
    double m_lastRoutePercent = -1.0;
    bool m_zenithSuspended = false;
    bool m_baseModified = false;
    CRouteEvents m_routeEvents;
    double m_maxZenithAngle = -90.0;
    volatile int32_t m_focusGroup = 0;
    int32_t m_interactionStatus = 0;
    double m_recordedSpeed = 0.0;
    int32_t m_flyInteractValue = 0;
    int m_keyboardCameraRotate = 1;
    int m_keyboardCameraRotateCompanion = 0;
    // instruments (not owned)
    IDispatch* m_attitude = nullptr;
    IDispatch* m_heading = nullptr;
    IDispatch* m_altimeter = nullptr;
    IDispatch* m_airspeed = nullptr;
    IDispatch* m_overview = nullptr;
    double m_lastRoll = 0, m_lastPitch = 0, m_lastHeading = 0, m_lastAltitude = 0, m_lastSpeed = 0;
    // targets
    CGlSurface* m_windowSurface = nullptr;
    bool m_bitmapMode = false;
    std::unique_ptr<CPbuffer> m_pbuffer;
    QzimageHandle m_offscreenImage = -1;
    // colours
    COLORREF m_foreColor = RGB(200, 250, 0);
    COLORREF m_backgroundColor = RGB(0, 180, 0);
    uint32_t m_backColor = 0;
    CString m_labelText;
    int m_textureSlot = -1;
    CScene m_scene;
    // mouse input and identify
    bool m_mouseDriving = false;
    CMousePoint m_drivingAnchor{-1000, -1000};
    int32_t m_identifyMode = 0;
    bool m_immediateIdentify = false;
    bool m_identifyDone = false;
    // The held left press went more than the drag's dead zone from where
    // it started: it is a drag, not a resting identify.
    bool m_pressMoved = false;
    bool m_drawingFreehand = false;
    int32_t m_flightLayout = 999;
    CFlyInput m_flyInput;
    IdentifyHook m_identifyHook;
    int32_t m_joystickId = 99999;
    void* m_joystick = nullptr;  // the captured SDL joystick
    uint32_t m_joystickButtons = 0, m_joystickPosition = 0;
    void ReleaseJoystick();
    std::array<std::unique_ptr<IDispatch>, 9> m_fotrix;
    CViewerPeriphery m_periphery;
    vortana::com::CEventSinks<IVortana3DViewerEvents> m_events;
    std::unique_ptr<CFlyParameters> m_flyParameters;
    std::unique_ptr<CViewerOverlays> m_overlays;
    std::unique_ptr<CMovieRecorder> m_movie;
    vortana::com::CDispatchEventPoint<IVortana3DViewerEvents, CViewerEventsToDispatch> m_dispatchEvents{m_events};
};

// Self-registration of the module: the record of the control class (with its
// categories and module path) in the per-user registration file.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer();
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer();
