// The main user-interface control: its surface (template 201), the six
// controls it hosts, its settings, its dispatch members and its event.
#pragma once

#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Dispatch.h"
#include "ControlSurfaceLayout.h"
#include "CustomTabCtrl.h"
#include "DataFiles.h"
#include "DataTip.h"
#include "Events.h"
#include "FlightParameters.h"
#include "FormControl.h"
#include "HostedControls.h"
#include "PluginApi.h"
#include "PropExchange.h"
#include "SplitterBar.h"
#include "WindowTimers.h"


// The control's one event.
class IVortana3DpluginEvents {
public:
    virtual ~IVortana3DpluginEvents() = default;
    virtual void ShowAbout() {}  // 1
};

// The control's event as a dispatch call, for hosts connected by dispatch.
class CPluginEventsToDispatch : public IVortana3DpluginEvents {
public:
    explicit CPluginEventsToDispatch(vortana::com::CDispatchConnections& c) : m_c(c) {}
    void ShowAbout() override
    {
        std::vector<DispArg> none;
        m_c.Fire(1, none);
    }

private:
    vortana::com::CDispatchConnections& m_c;
};

class PLUGIN_API CSorvexIEpluginCtrl : public CFormControl, public IDataTipOwner {
public:
    static constexpr const char* kProgId = "VORTANA3DPLUGIN.Vortana3DpluginCtrl.1";
    static constexpr const char* kClassId = "{E8559042-11B8-4B1E-899A-C0529C9F9D20}";
    static constexpr const char* kPropPageProgId = "SORVEXIEPLUGIN.SorvexIEpluginPropPage.1";
    static constexpr const char* kPropPageClassId = "{10BE1093-B79A-46C7-A693-1002E90E950A}";
    static constexpr const char* kTypeLibId = "{F5C7BED6-AD1A-438C-975E-4090DE8A1E67}";
    static constexpr const char* kDispatchIid = "{568ECE5E-44B9-4762-8AE8-58A0BBAD65FC}";
    static constexpr const char* kEventsIid = "{D6A2701F-54E2-4818-918D-416D47553B71}";
    static constexpr long kMiscStatus = 0x20191;
    static constexpr int kTemplate = 201;
    // The version of the saved properties (1.0), and the colours the stock
    // colours take when nothing is saved (the container's window colours).
    static constexpr long kPropertyVersion = 0x10000;
    static constexpr uint32_t kAmbientBackColor = 0x80000005u;
    static constexpr uint32_t kAmbientForeColor = 0x80000008u;
    static constexpr const char* kOpenGLWarning =
        "Attenzione! Impossibile visualizzare i dati con le impostazioni correnti di OpenGL!\n"
        "Provare a disabilitare i monitor multipli o la modalita' Dualview...";

    explicit CSorvexIEpluginCtrl(QWidget* parent = nullptr);
    ~CSorvexIEpluginCtrl() override;

    // The dispatch interface of the control (members 1-8, -501, -513, -552).
    IDispatch& Dispatch() { return m_dispatch; }
    void Advise(IVortana3DpluginEvents* sink) { m_events.Advise(sink); }
    void Unadvise(IVortana3DpluginEvents* sink) { m_events.Unadvise(sink); }
    HRESULT AdviseDispatch(IDispatch* sink, uint32_t* cookie) { return m_dispatchEvents.Advise(sink, cookie); }
    HRESULT UnadviseDispatch(uint32_t cookie) { return m_dispatchEvents.Unadvise(cookie); }
    // The window timers; by default Qt timers of this window (tests set a
    // tick source before the initial update).
    void SetTimers(IWindowTimers* timers)
    {
        m_timers = timers;
        if (m_tip) m_tip->SetTimers(timers);
    }
    IWindowTimers* Timers() { return m_timers; }

    // Dispatch members.
    long GetCaptionHeight() const { return m_captionHeight; }
    void SetCaptionHeight(long v) { m_captionHeight = v; }
    BOOL GetTimerEnabled();
    void SetTimerEnabled(BOOL on);
    BOOL ProjectLoad(const char* projectUrl);
    BOOL GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll, double* pitch,
                           double* cameraV, double* cameraH);
    BOOL SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch, double cameraV,
                           double cameraH);
    void ProjectUnload();
    BOOL SetCatalogConnection(const char* url, long type, const char* user, const char* password, long imageType,
                              long quality, const char* srs);
    void ElabBeforeClose();
    uint32_t GetBackColor() const { return m_stockBackColor; }
    void SetBackColor(uint32_t oleColor);
    uint32_t GetForeColor() const { return m_stockForeColor; }
    void SetForeColor(uint32_t oleColor);
    void AboutBox();

    // Saved properties: the version, then the stock colours, which set the
    // surface's colours when loaded. A reset gives every default.
    void DoPropExchange(CPropExchange& px);
    void OnResetState();

    // Operations used across the control.
    void OnInitialUpdate() override;
    bool BuildTemplate() override;
    void CreateChildControls();
    void OnAbout();
    void OnTimer(int id);
    // An event of a hosted control, by child id and event id (the event-sink
    // map); events nobody sinks are dropped.
    void OnChildEvent(int childId, DISPID eventId, std::vector<DispArg>& args);
    // Replaces the handler of one entry of the event-sink map; false (and
    // nothing changed) for an event the map does not sink.
    bool SetChildEventHandler(int childId, DISPID eventId, std::function<void(std::vector<DispArg>&)> handler);
    // The size handler (first-size initialisation, then the layout).
    void OnSize(int cx, int cy);
    // --- surface, data files and tear-down (ControlSurface.cpp) ---
    // The surface regions for the current interface and size, the surface
    // pictures, the interface's control groups and the location labels.
    void LayoutSurface(int cx, int cy);
    // The children placed from the regions and the bottom anchors.
    void LayoutPanels(int cx, int cy);
    void OnDraw(class QPainter& painter, const QRect& bounds);
    // A label picture in a temporary BMP file; "" when it was not written.
    CString MakeLabelBitmapFile(const char* text, uint32_t colour, int* width, int* height);
    // A label picture in a power-of-two image for a texture.
    QImage MakeLabelBitmap(const char* text, uint32_t colour, int* width, int* height);
    static QSize MeasureText(const class QFont& font, const char* text);
    void UpdateTouchSpeedPicture();
    BOOL DestroyWindow();
    void OnDestroy();
    void SetEditingInterface(BOOL on) { m_interfaceEditing = on; }
    void SetTouchInterface(BOOL on) { m_interfaceTouch = on; }
    void SetVectorOpen(BOOL on) { m_vectorOpen = on; }
    void SetFlyMode(int mode) { m_flyMode = mode; }
    bool IsFirstSizePending() const { return m_firstSizePending; }
    bool IsMinimised() const { return m_minimised; }
    const plugin::SurfaceRegions& Surface() const { return m_surface; }
    const plugin::ConsoleHitAreas& HitAreas() const { return m_hitAreas; }
    const plugin::DataFilePaths& DataFiles() const { return m_dataFiles; }
    const plugin::Gazetteer& Places() const { return m_places; }
    // The search list's entries (text, item data) as the gazetteer filled it.
    const std::vector<std::pair<CString, int>>& SearchEntries() const { return m_searchEntries; }
    // 0 for 56 frames a second or more, 1 for 26-55, 2 for 17-25, 3 below.
    static int GetSpeedClass(int framesPerSecond);
    // The temporary folder of the control's files: the user's private one.
    static CString GetTempFolder();
    // OLE_COLOR to a colour: system colours (0x80000000 | index) to the
    // colours this surface uses for them.
    static uint32_t TranslateColor(uint32_t oleColor);

    // State for the other parts of the control (and tests).
    const CString& GetDataFolder() const { return m_dataFolder; }
    int GetFrameRate() const { return m_frameRate; }
    int GetSpeedClassValue() const { return m_speedClass; }
    long GetServerType() const { return m_serverType; }
    const CString& GetServerUser() const { return m_serverUser; }
    bool HasServerPassword() const { return !m_serverPassword.IsEmpty(); }
    BOOL IsEditingInterface() const { return m_interfaceEditing; }
    BOOL IsTouchInterface() const { return m_interfaceTouch; }
    BOOL IsSideBySide() const { return m_sideBySide; }
    void SetSideBySide(BOOL on) { m_sideBySide = on; }
    int GetSearchMode() const { return m_searchMode; }
    int GetCompletionAtStart() const { return m_completionAtStart; }
    int GetVectorWidth() const { return m_vectorWidth; }
    int GetVectorStaticHeight() const { return m_vectorStaticHeight; }
    BOOL IsVectorOpen() const { return m_vectorOpen; }
    const CString& GetStartModelName() const { return m_startModelName; }
    uint32_t GetBackgroundColor() const { return m_backgroundColor; }
    uint32_t GetTextColor() const { return m_textColor; }
    uint32_t GetLineColor() const { return m_lineColor; }
    int GetLineWidth() const { return m_lineWidth; }

    plugin::CVortana3DViewer& Viewer1() { return m_viewer1; }
    plugin::CVortana3DViewer& Viewer2() { return m_viewer2; }
    plugin::CVortana3DOverview& Overview() { return m_overview; }
    plugin::CPindra& Catalog1() { return m_catalog1; }
    plugin::CPindra& Catalog2() { return m_catalog2; }
    plugin::CFotrix& MapControl() { return m_fotrix; }
    CCustomTabCtrl* TabStrip() const { return m_tabs; }
    CSplitterBar* SplitterVertical() const { return m_splitterV; }
    CSplitterBar* SplitterHorizontal() const { return m_splitterH; }
    QMenu* ParameterMenu() const { return m_parameterMenu; }
    CDataTip* Tip() const { return m_tip.get(); }

    // The base-model text of the catalogue beside viewer 0 or 1.
    CString BaseModelText(int viewer) const;

    // Flight parameters, the parameter slider and the start view
    // (FlightParameters.cpp).
    void ApplyFlightParameters();
    void LoadSliderSettings();
    void SaveSliderSettings();
    void ApplySliderValue(int position);
    void SetSliderMode(int mode);  // 0 speed, 1 light, 2 fog; saved
    int GetSliderMode() const { return m_sliderMode; }
    int GetSliderPosition() const;  // of the current mode
    void OnGeneralSettings();
    void UpdateSliderButton();
    void ShowParameterSlider();
    void HideParameterSlider();
    void OnParameterSlider();          // command 213
    void OnSliderModeCommand(int command);  // 32768 speed, 32770 light, 32769 fog
    void OnSliderNotify();             // slider 209 released or scrolled
    void OnSetStartView();
    void OnMouseWheelDelta(int delta);
    void SetProjectBase(const CString& base) { m_projectBase = base; }
    void SetLocalProjectFile(const CString& path) { m_localProjectFile = path; }
    void SetFlightRanges(const plugin::FlightRanges& ranges) { m_flightRanges = ranges; }
    const plugin::FlightRanges& GetFlightRanges() const { return m_flightRanges; }
    void SetQuality(int quality) { m_quality = quality; }
    void SetSpeedClassValue(int speedClass) { m_speedClass = speedClass; }
    void SetRecording(BOOL on) { m_recording = on; }
    const double* GetStartAttitude() const { return m_startAttitude; }  // x y z yaw pitch roll cameraV

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void resizeEvent(class QResizeEvent* event) override;
    void paintEvent(class QPaintEvent* event) override;

private:
    void BuildDispatch();
    void RebuildBackgroundBrush();
    // The hover tip asks for its text here.
    bool GetTipText(CDataTip& tip, QPoint screenPoint) override;

    // Hosted controls (by value; each holds its window once created).
    plugin::CVortana3DViewer m_viewer1;   // 5001
    plugin::CVortana3DViewer m_viewer2;   // 5005
    plugin::CVortana3DOverview m_overview;  // 5002
    plugin::CPindra m_catalog1;           // 5003
    plugin::CPindra m_catalog2;           // 5006
    plugin::CFotrix m_fotrix;             // 5004

    CDispatchTable m_dispatch;
    vortana::com::CEventSinks<IVortana3DpluginEvents> m_events;
    vortana::com::CDispatchEventPoint<IVortana3DpluginEvents, CPluginEventsToDispatch> m_dispatchEvents{m_events};
    std::map<std::pair<int, DISPID>, std::function<void(std::vector<DispArg>&)>> m_eventSinks;
    std::unique_ptr<IWindowTimers> m_qtTimers;
    IWindowTimers* m_timers = nullptr;

    QPointer<CCustomTabCtrl> m_tabs;
    QPointer<CSplitterBar> m_splitterV;
    QPointer<CSplitterBar> m_splitterH;
    QPointer<QMenu> m_parameterMenu;
    std::unique_ptr<CDataTip> m_tip;

    CString m_dataFolder;
    long m_captionHeight = 0;
    BOOL m_timerEnabled = FALSE;
    uint32_t m_stockBackColor = 0x000000;
    uint32_t m_stockForeColor = 0xFFFFFF;
    uint32_t m_backgroundColor = 0x000000;
    uint32_t m_textColor = 0xFFFFFF;
    uint32_t m_lineColor = 255;
    int m_lineWidth = 8;

    // Catalogue connection defaults.
    CString m_serverUrl;
    long m_serverType = 1;
    CString m_serverUser;
    CString m_serverPassword;  // in memory only
    long m_serverImageType = 1;
    long m_serverImageQuality = 60;
    CString m_serverSrs;

    int m_frameRate = -1;
    int m_speedClass = 3;
    int m_sliderSpeedPos = 25;
    int m_sliderLightPos = 100;
    int m_sliderFogPos = 0;
    int m_sliderMode = 0;
    int m_quality = 68;
    int m_sky = 0;
    long m_modelIndex[2] = {0, 0};
    std::vector<std::pair<CString, CString>> m_baseModels;  // name, drape

    int m_searchMode = 0;
    int m_completionAtStart = 1;
    BOOL m_vectorOpen = FALSE;
    int m_vectorWidth = 220;
    int m_vectorStaticHeight = 150;
    CString m_startModelName;
    BOOL m_interfaceEditing = FALSE;
    BOOL m_interfaceTouch = FALSE;
    BOOL m_consoleExpanded = TRUE;
    BOOL m_projectLoaded = FALSE;
    BOOL m_sideBySide = FALSE;
    BOOL m_recording = FALSE;
    int m_flyMode = 0;
    bool m_firstSizePending = true;
    bool m_firstInitialUpdatePending = true;
    double m_startRotation[2] = {-1.0, 80.0};
    int m_consoleButtonDown = -1;

    // Surface state (ControlSurface.cpp).
    void FirstSizeInitialisation(int cx, int cy);
    void LoadSurfacePictures();
    bool m_minimised = false;
    plugin::SurfaceRegions m_surface;
    plugin::ConsoleHitAreas m_hitAreas;
    plugin::DataFilePaths m_dataFiles;
    plugin::Gazetteer m_places;
    std::vector<std::pair<CString, int>> m_searchEntries;
    struct Anchor {
        int left = 0, distance = 0;
    };
    std::map<int, Anchor> m_anchors;  // bottom bar of the normal interface
    QSize m_button308Size, m_button217Size, m_button258Size;
    int m_searchWidth = 245;
    bool m_touchPicturesLoaded = false;
    bool m_picturesLoaded = false;
    QImage m_pictureConsole, m_pictureSpeed, m_pictureCamera, m_pictureBanner, m_pictureFiller, m_pictureBadge;
    std::unique_ptr<QFont> m_labelFont;
    BOOL m_whiteboardInUse = FALSE;

    // Flight parameters and view settings (FlightParameters.cpp).
    plugin::FlightRanges m_flightRanges;
    CString m_projectBase;       // folder or address of the open project
    CString m_localProjectFile;  // the project file viewer 5001 reported
    double m_startAttitude[7] = {};
};

// The object the control factory hands out: the control's dispatch
// interface, owning the control. When the container destroyed the control's
// window first, every call fails.
class PLUGIN_API CSorvexIEpluginObject : public IDispatch {
public:
    CSorvexIEpluginObject();
    ~CSorvexIEpluginObject() override;
    CSorvexIEpluginCtrl* Control() const { return m_control.data(); }
    HRESULT GetIDOfName(const char* name, DISPID* id) override;
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;
    // The host's sink of the control's event (ShowAbout, id 1).
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;
    // Persistence, as the container asks for it: a new control, or the
    // properties it saved for this one.
    HRESULT InitNew();
    HRESULT Load(const CPropertyBag& bag);
    HRESULT Save(CPropertyBag& bag);
    // The properties verb: the frame with the control's property page.
    HRESULT ShowProperties(QWidget* parent);

private:
    QPointer<CSorvexIEpluginCtrl> m_control;
};
