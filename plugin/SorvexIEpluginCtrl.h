// The main user-interface control: its surface (template 201), the six
// controls it hosts, its settings, its dispatch members and its event.
#pragma once

#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QEvent>
#include <QLabel>

#include <functional>
#include <map>
#include <string>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Dispatch.h"
#include "WindowedControl.h"
#include "CatalogPanel.h"
#include "ControlNotify.h"
#include "ControlSurfaceLayout.h"
#include "CustomTabCtrl.h"
#include "DataFiles.h"
#include "DataTip.h"
#include "DlgOverlayData.h"
#include "Events.h"
#include "FlightParameters.h"
#include "FormControl.h"
#include "HostedControls.h"
#include "LavagnaWnd.h"
#include "OverlayThemePanel.h"
#include "PluginApi.h"
#include "PropExchange.h"
#include "RecentSearches.h"
#include "SplitterBar.h"
#include "WindowTimers.h"


class CAutoCompleteEdit;
class CDlgSearch;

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

class PLUGIN_API CSorvexIEpluginCtrl : public CFormControl, public IDataTipOwner, public IControlNotify {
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
    long GetCaptionHeight() const { return 0; }
    void SetCaptionHeight(long v);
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
    // The control's end, in this order: its window's destroy, then the
    // tear-down. The destructor runs whichever of the two has not run yet,
    // so every ordinary end of a host (close, a polite signal, a release)
    // saves the overview scale, stops the locator and unloads the viewers.
    BOOL DestroyWindow();
    void OnDestroy();
    void SaveOverviewScale();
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
    // The catalogues connected by the stored server settings (type 1 to 3:
    // catalogue 5003 to the server; 4: both to the vector project).
    void ConnectCatalogsToServer();
    // The start-up hand-over's connection: the vector project, unless the
    // host connected a map server's catalogue.
    void ConnectCatalogsAtHandOver();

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

    // --- finding places (PlaceSearch.cpp) ---
    // The completion list of a completion edit for search mode 0 (areas,
    // towns, points of interest), 1 (areas and towns) or 2 (points of
    // interest); the control's own bar follows an edit of the dialog.
    void SetSearchModeAll(CAutoCompleteEdit* edit);
    void SetSearchModePlaces(CAutoCompleteEdit* edit);
    void SetSearchModePoi(CAutoCompleteEdit* edit);
    // The completion setting becomes the inverse of flag (1 start, 0 anywhere).
    void SetCompletionAnywhere(int flag, CAutoCompleteEdit* edit);
    // Commands 208, 212, 222 and 259 on the control's own search bar.
    void OnSearchModeAll() { SetSearchModeAll(GetSearchCompletion()); }
    void OnSearchModePlaces() { SetSearchModePlaces(GetSearchCompletion()); }
    void OnSearchModePoi() { SetSearchModePoi(GetSearchCompletion()); }
    void OnCompletionMode() { SetCompletionAnywhere(m_completionAtStart, GetSearchCompletion()); }
    BOOL RunSearchDialog();
    void OnSearch();          // command 217 and message 0x413 of the search edit
    void OnAdvancedSearch();  // command 258
    static double LogScalePercent(double v, double lo, double hi);
    static double InterpolatePercent(double p, double a, double b);
    // The completion object of the search edit 218.
    CAutoCompleteEdit* GetSearchCompletion() const;
    // The result the search dialog leaves (a chosen recent search), and the
    // refined location a place name gives.
    void SetPendingSearchResult(const plugin::CViewpoint* result);
    const plugin::CViewpoint* GetPendingSearchResult() const { return m_pendingSearch.get(); }
    void SetRefinedLocation(double x, double y, double z, const char* subName);
    const plugin::RefinedLocation& GetRefinedLocation() const { return m_refined; }
    const CString& GetCurrentPlace() const { return m_currentPlace; }
    // A point of interest's name as the search finds it.
    void SetPoiName(const char* name, int id);
    // The address of the current model: the place names live beside it.
    CString GetSearchModelAddress() const;
    // How the search dialog runs (tests replace it): its result code.
    void SetSearchDialogRunner(std::function<int(CDlgSearch&)> runner) { m_searchDialogRunner = std::move(runner); }
    // --- catalogue panel, theme labels, interface modes (CatalogPanel.cpp, ThemeLabelPois.cpp, InterfaceModes.cpp) ---
    // Interface modes, double viewer, vector panel, splitters, full screen.
    void OnInterfaceNormal();   // 32771
    void OnInterfaceEditing();  // 32772
    void OnInterfaceTouch();    // 32780
    void OnDoubleViewer();      // 257
    void OnVectorPanel();       // 223
    void OnFullScreen();        // 249
    void LayoutVectorPanel();
    // Message 0x7E8 of a splitter bar: wParam the release position in
    // screen coordinates, lParam the bar; answers 0.
    long OnSplitterMoved(intptr_t wParam, intptr_t lParam);
    // Notifications of the children (the splitter bars' message).
    void OnControlNotify(unsigned message, intptr_t wParam, intptr_t lParam) override;
    BOOL IsConsoleShown() const { return m_consoleExpanded; }
    // Catalogue panel: tab strip, select and expand, settings, events.
    void OnCatalogTabChanged(int index);  // code 3 of the tab strip 1000
    // Button 228, "Aggiorna visualizzazione 3D".
    void OnRefreshCatalogView();
    void OnSelectAllThemes();             // 226
    void OnSelectNoThemes();              // 227
    void OnExpandThemes();                // 224
    void OnCollapseThemes();              // 225
    void OnVectorSettings();              // 229
    void OnCatalogCursorOnLayer(const char* name, const char* title, const char* abstract);
    void OnCatalogCursorOnNothing();
    void OnCatalogThemesChanged();   // catalogue 5003
    void OnCatalog2ThemesChanged();  // catalogue 5006
    void OnCatalogEditColorAndDescription(const char* theme, long* colour, CString* description, long* width,
                                          long* style);
    void OnCatalogLegendItemPopup(const char* theme, long itemIndex);
    void OnCatalogThemePopup(const char* text);
    // Theme commands of the popup menus 3134, 3135 and 3136.
    void OnEditColorAndDescription();  // 32773
    void OnNewLegend();                // 32774
    void OnThemeLabels();              // 32775
    void OnThemeLinks();               // 32776
    void OnLayerProperties();          // 32777
    void OnSaveLegend();               // 32781
    void OnLoadLegend();               // 32782
    // A command of the theme menus by id; false for other ids.
    bool OnCatalogMenuCommand(int id);
    // Theme labels as points of interest of a viewer.
    void RefreshThemeLabels(int flag);  // 1: 5003 and 5001, 0: 5006 and 5005
    void ShowThemeLabelPois(plugin::CVortana3DViewer& viewer, plugin::ThemeLabelPoiSet& set);
    void RemoveThemeLabelPois(plugin::CVortana3DViewer& viewer, plugin::ThemeLabelPoiSet& set);
    // The overlay-data panel while it exists (not owned), or null.
    void SetOverlayThemePanel(plugin::IOverlayThemePanel* panel) { m_overlayPanel = panel; }
    plugin::IOverlayThemePanel* OverlayThemePanel() const { return m_overlayPanel; }
    // How popup menus, file dialogs and the legend-item dialog are run: by
    // default modally; tests and hosts without a screen set their own.
    // The menu runner answers the chosen command id (0 for none).
    void SetPopupMenuRunner(std::function<int(QMenu&, int menuId)> run) { m_menuRunner = std::move(run); }
    void SetFileDialogRunner(std::function<bool(class CExtFileDialog&)> run) { m_fileDialogRunner = std::move(run); }
    void SetLegendItemEditor(std::function<bool(plugin::LegendItemFields&)> edit) { m_legendItemEditor = std::move(edit); }
    const CString& GetHelpDocument() const { return m_helpDocument; }
    const CString& GetChosenTheme() const { return m_chosenTheme; }
    long GetChosenLegendItem() const { return m_chosenLegendItem; }
    long GetActiveModelIndex(int viewer) const { return m_modelIndex[viewer == 1 ? 1 : 0]; }
    // Members built with other parts of the control, called from here.
    BOOL IsDrawingToolActive() const { return m_drawingTool != 0 ? TRUE : FALSE; }  // a drawing tool is chosen
    void SetIgnoreNextIdentify(BOOL on);  // viewer events

    // --- saving views and movies (MovieRecording.cpp) ---
    void OnSaveView();  // command 214
    void OnMovie();     // command 236
    BOOL StartMovieRecording(const char* path);
    void StopMovieRecording();
    // The movie watch of timer 1102: stops a recording the viewer no longer
    // runs, and the timer itself once nothing is recorded.
    void MovieWatch();
    BOOL IsRecording() const { return m_recording; }
    const CString& GetMovieOverlayFile() const { return m_movieOverlayFile; }
    const QRect& GetMovieRememberedRect() const { return m_movieRect; }
    // --- opening projects (ProjectOpen.cpp, ViewerEvents.cpp) ---
    // One model of the publication's "Models.txt".
    struct PublishedModel {
        CString Name, Drape, Descr, Dir;
    };
    // The model's folder or address ("" out of range): the project address
    // joined with "/" for a server, with "\" for a local folder.
    CString GetBaseModelPath(long index) const;
    // The address of the model's overview description ("" out of range).
    CString GetOverviewAddress(long index) const;
    CString GetModelDrape(long index) const;
    // The current model index of viewer 5001 (flag set) or 5005, then a
    // "\n<Name>: <Descr>" line per published model.
    CString GetModelListText(BOOL mainViewer) const;
    const std::vector<PublishedModel>& GetPublishedModels() const { return m_publishedModels; }
    void SetPublishedModels(std::vector<PublishedModel> models) { m_publishedModels = std::move(models); }
    const CString& GetProjectAddress() const { return m_projectBase; }
    int GetInternetFlag() const { return m_internetFlag; }
    BOOL IsProjectLoaded() const { return m_projectLoaded; }
    long GetModelIndex(int viewer) const { return m_modelIndex[viewer == 1 ? 1 : 0]; }
    int GetQuality() const { return m_quality; }
    int GetSky() const { return m_sky; }
    int GetShowParameters() const { return m_showParameters; }
    // The project template in the data folder ("<data>/P3D/XXX.p3d").
    CString GetTemplatePath() const;
    // An address of a project server: "http://" or "https://", any case.
    static bool IsServerAddress(const char* address);
    // The handlers of the viewers' events (the event-sink map calls them).
    void OnProjectInitialized(const char* localProjectPath, const char* projectUrl);
    void OnIdentifiedCoord(int source, double x, double y, double z);
    void OnIdentifiedObject(const char* modelName, const char* themeName, long themeType, const char* objectKey);
    void OnRouteEnded();
    void OnMovieAddedFrame(long frame);
    // What the last balloon of the identify handlers showed (and tests read).
    struct BalloonShown {
        CString title, text, url;
        unsigned options = 0;
        int timeoutMs = 0;
        int lastValue = 0;
        int count = 0;
    };
    const BalloonShown& LastBalloon() const { return m_lastBalloon; }
    // A theme of the overlay-data panel as the identify handling needs it.
    struct OverlayThemeInfo {
        CString title, linkField, documentFolder;
    };
    using OverlayThemeSource = std::function<bool(const char* name, OverlayThemeInfo& info)>;
    using OverlayLabelSource = std::function<bool(long id, double* x, double* y)>;
    // Where the theme list and label positions come from while the panel is
    // not there to answer (tests).
    void SetOverlayThemeSource(OverlayThemeSource s) { m_overlayThemeSource = std::move(s); }
    void SetOverlayLabelSource(OverlayLabelSource s) { m_overlayLabelSource = std::move(s); }
    BOOL IsIgnoringNextIdentify() const { return m_ignoreNextIdentify; }
    BOOL IsStartPending() const { return m_startPending; }
    const double* GetIdentifiedPoint() const { return m_identifiedPoint; }
    const double* GetDigitisingPoint() const { return m_digitisingPoint; }
    long GetStoredPoiId() const { return m_storedPoiId; }
    const CString& GetProjectModelFolder() const { return m_projectModelFolder; }
    QWidget* MovieTimeBand() const { return m_movieBand; }  // a QLabel
    // Click mode: 0 query, 1 point of interest, 2 digitising.
    int m_clickMode = 0;
    // --- overlay-data panel (OverlayPanel.cpp) ---
    // Made once, right after the hosted controls; null before.
    CDlgOverlayData* GetOverlayData() const { return m_pDlgOverlayData.get(); }
    void CreateOverlayDataPanel();
    // The place of a theme label's point of interest (FALSE and 0, 0 when no
    // active label set holds the id).
    BOOL GetLabelPosition(int id, double* x, double* y);
    // --- digitising, measuring, navigation tools and the whiteboard (Editing3D.cpp, NavigationTools.cpp) ---
    // Click modes (0 query, 1 POI, 2 3D editing) and edit kinds (0 points,
    // 1 arcs, 2 polygons); commands 220, 221, 230-235.
    void OnIdentifyCoordinates();  // 220
    void OnInsertPoi();            // 221
    void OnEditing3D();            // 230
    void OnEditPoints();           // 231
    void OnEditArcs();             // 232
    void OnEditPolygons();         // 233
    void OnSaveFeatures();         // 234
    void OnClearFeatures();        // 235
    void UpdateEditingState();
    static CString FormatLength(double length);
    static CString FormatArea(double area);
    static double ComputeLength(const std::vector<double>& X, const std::vector<double>& Y);
    static double ComputeArea(const std::vector<double>& X, const std::vector<double>& Y);
    // flag 1 discards the committed features, 0 keeps them.
    void ResetFeatures(int flag);
    void DensifyLine(std::vector<double>& X, std::vector<double>& Y, std::vector<double>& Z, double step);
    // Through the overview's conversion for system codes 1..5; a vertex
    // whose answer does not read as two numbers stays as it is.
    void ConvertVertices(std::vector<double>& X, std::vector<double>& Y, long system);
    void WriteEditingGraphics();
    // The graphics text of the current line (empty below two vertices or
    // for points).
    static std::string EditingGraphicsText(int editKind, const std::vector<double>& X, const std::vector<double>& Y,
                                           const std::vector<double>& Z, const std::vector<double>& offsets);
    // The file the editing preview is written to ("" without a local project).
    CString EditingGraphicsPath() const;
    // The save after the dialog: path, 3D mode (non-zero 3D) and system
    // position. FALSE when the writer could not be opened or a write failed.
    BOOL SaveFeatures(const char* path, int mode3D, long system);
    // The dialog of the save: answers false on Cancel; replaceable (tests).
    std::function<bool(CString& path, int& mode3D, int& system)> m_saveShapefileDialog;
    // A digitised vertex with its height offset (the vertex timer adds its
    // marker first) and the next marker id.
    void AppendVertex(double x, double y, double z, double offset);
    long GetNextMarkerId() const { return m_nextMarkerId; }
    void SetNextMarkerId(long id) { m_nextMarkerId = id; }
    int GetClickMode() const { return m_clickMode; }
    int GetEditKind() const { return m_editKind; }
    const std::vector<double>& VertexX() const { return m_vertexX; }
    const std::vector<double>& VertexY() const { return m_vertexY; }
    const std::vector<double>& VertexZ() const { return m_vertexZ; }
    const std::vector<double>& VertexOffsets() const { return m_vertexOffset; }
    struct EditedFeature {
        std::vector<double> x, y, z;
    };
    const std::vector<EditedFeature>& CommittedFeatures() const { return m_committedFeatures; }
    const CString& GetLocalProjectFile() const { return m_localProjectFile; }

    // Tool buttons 237-256, the line-style combo 281 and the colour button.
    void OnFlyTool();          // 237
    void OnMoveTool();         // 239
    void OnIdentifyTool();     // 240
    void OnZoomInTool();       // 241
    void OnZoomOutTool();      // 242
    void OnAdvancedTools();    // 243
    void OnMeasureDistance();  // 244
    void OnMeasureArea();      // 245
    void OnPoiTool();          // 246
    void OnDrawLines();        // 247
    void OnWhiteboard();       // 248
    void OnDeleteLastDrawing();  // 250
    void OnDeleteAllDrawings();  // 251
    void OnSaveScenario();     // 252
    void OnEraseMode();        // 253
    void OnTransparentMode();  // 254
    void OnAnnotationMode();   // 255
    void OnLoadScenario();     // 256
    void OnLineStyleChanged();
    long OnColorChanged(long colour);
    void OpenWhiteboard();
    void CloseWhiteboard();
    // The scenario files themselves, after their dialogs.
    void SaveScenarioTo(const char* path);
    void LoadScenarioFrom(const char* path);
    // One tick of the whiteboard snapshot timer (1500).
    void OnWhiteboardSnapshotTimer();
    // The file dialogs of the scenario commands: (open, initial) -> chosen
    // path, false on Cancel; replaceable (tests).
    std::function<bool(bool open, const CString& initial, CString& chosen)> m_scenarioFileDialog;
    CLavagnaWnd* Whiteboard() const { return m_whiteboardWnd.data(); }
    int GetDrawingTool() const { return m_drawingTool; }
    uint32_t GetPenColor() const { return m_penColor; }
    int GetPenWidth() const { return m_penWidth; }
    BOOL IsPenTransparent() const { return m_penTransparent; }
    BOOL IsPenAnnotation() const { return m_penAnnotation; }
    int GetWhiteboardCountdown() const { return m_whiteboardCountdown; }
    // --- timers, console, commands, POI dialog (ControlTimers.cpp, ConsoleInput.cpp, ControlCommands.cpp) ---
    // a when a >= b or p < 0; b when p > 100; else a + (b - a) x p x 0.01.
    static double PercentOfRange(int p, double a, double b);
    // One command of the form's buttons and menus (the command table).
    void OnCommand(int id);
    // The name of the handler of a command; "" for the empty handlers,
    // null for an id without one.
    static const char* CommandHandler(int id);
    // The check mark of a menu item of the interface menus (262, 3138).
    bool IsCommandChecked(int id) const;
    void OnHelp();
    // Dropped files in drop order: the first one, when it is a ".v3d" file,
    // flies viewer 5001 to its viewpoint.
    void OnDropFiles(const std::vector<CString>& files);
    // The console's mouse handling in client coordinates (each also used by
    // the Qt mouse events of the surface).
    void OnConsoleLButtonDown(QPoint point, Qt::KeyboardModifiers modifiers);
    void OnConsoleLButtonUp(QPoint point, Qt::KeyboardModifiers modifiers);
    void OnConsoleRButtonDown(QPoint point);
    void OnConsoleRButtonUp(QPoint point);
    void OnConsoleMouseMove(QPoint point, Qt::KeyboardModifiers modifiers);
    // Releases the held console area (button up, second tap, timers).
    void ReleaseConsole();
    // One step of the level-bar animation of the held console area.
    void LevelBarStep();
    int GetPressedConsoleCode() const { return m_consoleCode; }
    int GetFlyMode() const { return m_flyMode; }
    bool IsTouchConsoleActive() const { return m_touchConsoleActive; }
    int GetLevelBarFrame() const { return m_levelFrame; }
    QMenu* InterfaceMenu() const { return m_interfaceMenu; }
    double GetSampledSpeed() const { return m_sampledSpeed; }
    double GetPauseSavedSpeed() const { return m_pauseSavedSpeed; }
    // State that the viewers' events and other commands hand to the timers.
    void SetStartPending(int on) { m_startPending = on ? TRUE : FALSE; }
    void SetIdentifiedPoint(double x, double y, double z, long poiId = 0)
    {
        m_identifiedPoint[0] = x, m_identifiedPoint[1] = y, m_identifiedPoint[2] = z;
        m_storedPoiId = poiId;
    }
    void SetDigitisingPoint(double x, double y, double z)
    {
        m_digitisingPoint[0] = x, m_digitisingPoint[1] = y, m_digitisingPoint[2] = z;
    }
    void SetEditKind(int kind) { m_editKind = kind; }
    long GetNextVertexId() const { return m_nextMarkerId; }
    const std::vector<double>& VertexSize() const { return m_vertexOffset; }
    void SetSearchModeValue(int mode) { m_searchMode = mode; }
    void SetOverviewPictures(const CString& picture, const CString& observerMarker)
    {
        m_overviewPictures[0] = picture;
        m_overviewPictures[2] = observerMarker;
    }
    bool IsOverviewInitialised() const { return m_overviewInitialised != 0; }
    // The POI database and picture folder the POI timers use (the data
    // files' ones unless set).
    void SetPoiFiles(const CString& database, const CString& pictureFolder)
    {
        m_dataFiles.poiDatabase = database;
        m_dataFiles.poiFolder = pictureFolder;
    }
    std::unordered_map<std::string, int>& PoiNames() { return m_places.poiNames; }
    // The texts of the location labels 267, 268, 269 for a locator answer.
    static void LocationLabelTexts(BOOL found, const char* municipality, const char* province, const char* region,
                                   CString out[3]);
    // Shows a location value whole in its label: the label's font shrinks
    // from `points` in half-point steps, down to 7 points, until the text
    // fits the label's width; past that the text ends in an ellipsis. The
    // whole text is kept (and shown as the tip when it had to change).
    static void FitLocationValue(QLabel* label, const QString& text, double points);
    // The overlay-data panel as the timers and commands use it.
    bool HasOverlayDataPanel() const { return m_pDlgOverlayData != nullptr; }
    void RunOverlayDataPanel();
    void SaveOverlayDataProject(const char* folder);
    void SaveCurrentOverlayDataProject();
    // How the overlay-data panel is run: modally unless a test sets a runner.
    void SetOverlayPanelRunner(std::function<void(CDlgOverlayData&)> run) { m_overlayPanelRunner = std::move(run); }
    // --- the overlay panel's bridge (OverlayThemePanel.cpp) ---
    // The overlay-data panel as the catalogue panel and the locator ask it,
    // made with the panel (null before).
    plugin::COverlayPanelBridge* OverlayPanelBridge() const { return m_overlayBridge.get(); }

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void resizeEvent(class QResizeEvent* event) override;
    // The height the current interface needs (the touch column's); the host
    // window reads it to stay at least that tall.
    QSize minimumSizeHint() const override;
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
    bool m_windowDestroyed = false;
    bool m_tornDown = false;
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
    // The altitude timer has scaled the increments for the high band.
    bool m_highAltitudeIncrements = false;
    CString m_projectBase;       // folder or address of the open project
    CString m_localProjectFile;  // the project file viewer 5001 reported
    double m_startAttitude[7] = {};

    // --- finding places (PlaceSearch.cpp) ---
    void SetSearchMode(int mode, CAutoCompleteEdit* edit);
    void SearchAndFly();
    void FlyToPlace(CString text, double cx, double cy, double z0, double zt, double d);
    void ShowSearchMarker(const CString& picture, double x, double y, double z, double w, double h);
    std::unique_ptr<plugin::CViewpoint> m_pendingSearch;
    plugin::RefinedLocation m_refined;
    CString m_currentPlace;
    std::function<int(CDlgSearch&)> m_searchDialogRunner;
    // --- catalogue panel, theme labels, interface modes (CatalogPanel.cpp, ThemeLabelPois.cpp, InterfaceModes.cpp) ---
    void InstallCatalogHandlers();
    void ThemesChanged(plugin::CPindra& catalog, plugin::CVortana3DViewer& viewer, plugin::CVortana3DViewer& other,
                       int refreshFlag, bool clearOther = true);
    // After the catalogues were connected again (the overlay panel closed,
    // a legend made or loaded): each viewer draped from its own catalogue.
    void RedrapeBothViewers();
    // The catalogues connected again to the vector project after its panel
    // or a legend changed it (a map server's catalogue is left as it is).
    void ReconnectCataloguesToVectorProject();
    plugin::CPindra* SelectExpandTarget();
    void ActivateBaseModel(int viewer, long index);
    void ShowThemeMenu(int menuId);
    int FindChosenTheme();
    void ViewerTimersOff();
    void ViewerTimersOn();
    void Relayout();
    void ReconnectCataloguesAndRefresh();
    CString VectorFolder() const;
    plugin::IOverlayThemePanel* m_overlayPanel = nullptr;
    CString m_helpDocument;
    CString m_chosenTheme;
    long m_chosenLegendItem = -1;
    std::function<int(QMenu&, int)> m_menuRunner;
    std::function<bool(class CExtFileDialog&)> m_fileDialogRunner;
    std::function<bool(plugin::LegendItemFields&)> m_legendItemEditor;

    // --- saving views and movies (MovieRecording.cpp) ---
    // The whiteboard window when it is the drawing tool in use, else null.
    class CLavagnaWnd* WhiteboardForSave() const;
    CString m_movieOverlayFile;  // the temporary logo picture; empty when none
    QRect m_movieRect;           // viewer 5001 before the recording
    // --- opening projects (ProjectOpen.cpp, ViewerEvents.cpp) ---
    void InstallViewerEventHandlers();
    // What the hosted controls tell the user from their own threads (a map
    // service that cannot be drawn) is shown over this control, on its
    // thread, while it lives and is not torn down.
    void InstallUserNotices();
    void RemoveUserNotices();
    void StartProjectTimer(int id, int ms);
    bool RunHandshake(const CString& address);
    void LoadPointsOfInterest();
    void ShowIdentifyBalloon(const char* title, const char* text, QPoint anchor, unsigned options, const char* url,
                             int timeoutMs, int lastValue);
    bool FindOverlayTheme(const char* name, OverlayThemeInfo& info);
    bool FindOverlayLabel(long id, double* x, double* y);
    std::vector<PublishedModel> m_publishedModels;
    int m_internetFlag = 0;
    int m_showParameters = 1;
    CString m_localProjectPath;
    CString m_projectModelFolder;
    CString m_overviewPictures[3];  // map picture, its world file, airplane
    BOOL m_ignoreNextIdentify = FALSE;
    BOOL m_startPending = FALSE;
    double m_identifiedPoint[3] = {};
    double m_digitisingPoint[3] = {};
    long m_storedPoiId = 0;
    BalloonShown m_lastBalloon;
    OverlayThemeSource m_overlayThemeSource;
    OverlayLabelSource m_overlayLabelSource;
    QPointer<QWidget> m_movieBand;  // a label
    // --- overlay-data panel (OverlayPanel.cpp) ---
    std::unique_ptr<CDlgOverlayData> m_pDlgOverlayData;
    // --- digitising, measuring, navigation tools and the whiteboard (Editing3D.cpp, NavigationTools.cpp) ---
    void SetViewersIdentifyMode(long mode);
    void SetViewersInteractStatus(long status);
    void SetViewersDrawColor();  // the line colour with the transparent flag's alpha
    void ViewersTimerOn();       // 5001, and 5005 with the double viewer
    void SetCheck(int id, bool on);
    void ShowItem(int id, bool show);
    void EnableItem(int id, bool on);
    void PlaceTransparentButton();
    void ApplyPenToWhiteboard();
    void ShowWhiteboardStill();
    void SelectBasicTool(int button, long code);
    // The line-style combo's choice and the colour button's pick reach
    // their handlers.
    void ConnectDrawingControls();
    void SelectMeasureTool(int tool);
    int m_editKind = 0;
    std::vector<double> m_vertexX, m_vertexY, m_vertexZ, m_vertexOffset;
    long m_nextMarkerId = 1000000;
    std::vector<EditedFeature> m_committedFeatures;
    int m_drawingTool = 0;
    int m_penWidth = 8;
    uint32_t m_penColor = 255;  // 0xFFFFFFFF: the eraser
    BOOL m_penTransparent = FALSE;
    BOOL m_penAnnotation = FALSE;
    QPointer<CLavagnaWnd> m_whiteboardWnd;
    int m_whiteboardCountdown = 0;
    // --- timers, console, commands, POI dialog (ControlTimers.cpp, ConsoleInput.cpp, ControlCommands.cpp) ---
    void OnTimerConsoleRepeat(int id);
    void OnTimerPoiInsert();
    void OnTimerPoiEdit();
    void OnTimerVertex();
    void OnTimerOverlayPanel();
    void OnTimerAltitude();
    void OnTimerLocationLabels();
    void OnTimerOverviewSetUp();
    void StartTimer(int id, int periodMs);
    void AddPoiMarker(long id, double x, double y, double z, double d, const CString& name, long size, long opacity,
                      BOOL drawPicture, const CString& picturePath);
    void AddSearchEntry(const CString& name, int data);
    void RemoveSearchEntry(const CString& name);
    class CAutoCompleteEdit* SearchCompletion() const;
    void ConnectCommands();
    struct CommandRow;
    static const CommandRow* CommandTable(size_t* count);
    void PressConsoleArea(int area);
    void SendConsoleKeys(const std::vector<long>& keys);
    void ForwardMouse(QEvent::Type type, QPoint point, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void DrawConsoleFeedback(class QPainter& painter);
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(class QMouseEvent* event) override;
    void mouseMoveEvent(class QMouseEvent* event) override;
    void wheelEvent(class QWheelEvent* event) override;
    void dropEvent(class QDropEvent* event) override;
    int m_consoleCode = -1;
    bool m_touchConsoleActive = false;
    double m_sampledSpeed = -1.0;
    double m_pauseSavedSpeed = 0.0;
    int m_levelFrame = 1, m_levelStep = 1;
    QRect m_levelRect;                 // the bar filled now (empty when none)
    QRect m_pressedRect;               // pressed-area feedback
    int m_pressedPicture = 0;
    int m_overviewInitialised = 0;
    QPointer<QMenu> m_interfaceMenu;
    std::function<void(CDlgOverlayData&)> m_overlayPanelRunner;
    bool m_commandsConnected = false;
    // --- the overlay panel's bridge (OverlayThemePanel.cpp) ---
    std::unique_ptr<plugin::COverlayPanelBridge> m_overlayBridge;
};

// The object the control factory hands out: the control's dispatch
// interface, owning the control. When the container destroyed the control's
// window first, every call fails.
class PLUGIN_API CSorvexIEpluginObject : public IDispatch, public vortana::com::IWindowedControl {
public:
    CSorvexIEpluginObject();
    ~CSorvexIEpluginObject() override;
    // A host that made the control by ProgID gives it its site: the control's
    // window is created there (template, then the queued initial update) and
    // fills it.
    bool AttachWindow(QWidget* site) override;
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
