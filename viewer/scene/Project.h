// The loaded territory of one viewer: the super-model and its models, the
// server connection and the request managers that stream tiles and
// textures, the themes over the terrain, and the two drawing passes of a
// frame. One project lives with the scene and is reused for every load.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CString.h"
#include "Identify.h"
#include "SceneExtents.h"
#include "Server.h"
#include "Thread.h"
#include "scene/Model.h"
#include "scene/RequestManagers.h"
#include "scene/SceneStandIns.h"
#include "scene/SuperModel.h"
#include "scene/ThemesInfo.h"
#include "themes/GraphicObjectSet.h"
#include "themes/Graphics.h"
#include "themes/Vectors.h"
#include "themes/VrmlObjects.h"

class CMemoryIniFile;
class CSorvexViewerCtrl;
class CProjectSettings;
class CAirplane;
class CViewFrustum;
class IDispatch;

// A graphics theme name without its query part: everything before the first
// '?' that is not its first character.
CString GetNameWithoutQuery(const char* name);

// A line drawn over the terrain through screen points: the terrain points
// under them, smoothed and widened into a ribbon.
struct CStaticLine {
    unsigned char m_colour[4] = {255, 0, 0, 128};
    double m_offset = 10.0;
    std::vector<CVector3f> m_strip;
    std::vector<std::pair<int, int>> m_screenPoints;
    int m_rebuild = 0;
    std::vector<CVector3f> m_points;
};

// The offset of a polyline by d in the horizontal plane (z kept); m >= 2.
std::vector<CVector3f> OffsetPolyline(const std::vector<CVector3f>& points, float d);
// 2n samples of the open uniform cubic B-spline over n > 3 control points.
std::vector<CVector3f> ResampleBSpline(const std::vector<CVector3f>& points);

class CProject {
public:
    static constexpr const char* kUserAgent = "Mozilla/5.0 (Windows; U; Windows NT 6.0; it; rv:1.8.1.12)";

    explicit CProject(volatile int32_t* focusGroup = nullptr, CSorvexViewerCtrl* control = nullptr,
                      CViewFrustum* projection = nullptr, CSceneExtents* sceneExtents = nullptr,
                      CProjectSettings* settings = nullptr, CAirplane* airplane = nullptr);
    ~CProject();
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    BOOL Load(CSorvexViewerCtrl* control, const CMemoryIniFile& ini, const char* path);
    void Reset();
    BOOL ProjectUnload();
    // Reads the weather of the project's environment folder again (the
    // caller makes the viewer's OpenGL context current).
    void ReloadMeteo();
    // The project's part of saving the project file: always FALSE.
    BOOL Save() { return 0; }
    BOOL DrawTerrain(CProjectSettings* settings, uint32_t t0);
    // Whether any loading thread of the request managers (downloads, meshes,
    // textures, map-service pictures) is running right now.
    bool AnyLoaderRunning();
    CRequestManagers GetRequestManagers()
    {
        return {&m_ManagerModelsHighRes, &m_ManagerBlobsTS4, &m_ManagerBlobsTS3, &m_ManagerBlobsBase,
                &m_ManagerWmsTexture};
    }
    BOOL DrawThemes(CProjectSettings* settings, uint32_t t0, const double position[3], double pitch, double roll);
    void StartTimer();
    void StopTimer();
    // Reads the drape themes of the project's "Vectors" folder into the
    // vector lines (done by every load); answers how many were read.
    int LoadVectorThemes();
    BOOL SetDrapeTheme(const char* serverAddress, const char* drapeTheme);
    CModel* GetModel(const char* name) const;
    const char* GetProjectModelName(int index) const;
    const char* GetProjectModelPath(int index) const;
    BOOL ProjectAddModel(const char* path, const char* name);
    BOOL AddModelEntry(CModel* model);
    BOOL ProjectRemoveModel(const char* name);
    BOOL RemoveModelEntry(const char* name);
    BOOL ModifyQualityAllModels(double value);
    BOOL SetModelShowVRMLobjects(const char* model, const char* theme, BOOL flag);
    BOOL ReportThemeNotLoaded(const char* model, const char* theme);
    BOOL LoadProgramVrmlTheme();
    BOOL AddVrmlTheme(const char* name);
    BOOL RemoveVrmlTheme(const char* name);
    BOOL RemoveAllVrmlThemes();
    BOOL ShowVrmlTheme(const char* name, BOOL flag);
    BOOL HighlightObject(int themeType, const char* name, long a, long b);
    CVrmlObjects* GetVrmlTheme(const char* name) const;
    // The VRML pass of the theme pass: nothing for the first 50 passes of the
    // process that find a theme to draw.
    BOOL DrawVrmlThemes(CIdentify* identify = nullptr);
    // The process-wide count of held-back passes (tests).
    static int GetVrmlHoldBack();
    static void SetVrmlHoldBack(int passes);
    void GetExtents(double e[6]) const { for (int k = 0; k < 6; ++k) e[k] = m_Extent[k]; }
    BOOL WMSDisconnect();
    BOOL RasterOverlay(const char* address, long type, const char* layers, const char* user, const char* password,
                       const char* imageType, long quality, const char* srs);
    double TinEvaluate(double x, double y, int meshType) const;
    BOOL IsPointOnModel(double x, double y, int meshType) const;
    BOOL IsWorkPending() const { return 0; }
    // Graphics themes, event objects, points of interest and static lines
    // (ProjectGraphics.cpp).
    BOOL AddGraphics(const char* name);
    BOOL RemoveGraphics(const char* name);
    BOOL GetGraphicsShow(const char* name) const;
    void RemoveAllGraphics();
    BOOL DrawGraphics(CProjectSettings* settings, const double position[3], double pitch, double roll,
                      int extraFrustum, CIdentify* identify = nullptr);
    CGraphics* GetGraphics(const char* name) const;
    BOOL ShowEventObject(const char* name);
    BOOL HideEventObject(const char* name);
    BOOL GetEventObjectShow(const char* name) const;
    BOOL EventObjectSetPos(const char* name, double x, double y, double z, double ax, double ay, double az,
                           double sx, double sy, double sz);
    BOOL EventObjectGetPos(const char* name, double* x, double* y, double* z, double* ax, double* ay, double* az,
                           double* sx, double* sy, double* sz) const;
    BOOL EventObjectGetExtents(const char* name, double* x0, double* y0, double* z0, double* x1, double* y1,
                               double* z1);
    BOOL EventObjectSetDefaultColor(const char* name, int r, int g, int b, int a);
    BOOL EventObjectGetDefaultColor(const char* name, int* r, int* g, int* b, int* a) const;
    BOOL EventObjectSetTimeController(const char* name, IDispatch* controller, double* eventTime);
    BOOL UpdateEventObjects();
    BOOL DrawEventObjects(int identify, CIdentify* picking = nullptr);
    // Tests and the event-object loaders: a loaded event theme by its name.
    BOOL AddEventGraphics(std::unique_ptr<CGraphics> theme);
    // Tests and the event-object loaders: a VRML event object of the model
    // file, shown, by its name.
    BOOL AddEventVrml(const char* name, const char* modelPath);
    CVrmlObject* GetEventVrml(const char* name) const;
    BOOL POIadd(int id, double x, double y, double z, double halfWidth, double height, const char* imagePath,
                float repetitionsX, float repetitionsY, int r, int g, int b, int tolerance, int alpha);
    BOOL POIaddHBITMAP(int id, double x, double y, double z, double halfWidth, double height,
                       const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int r, int g, int b,
                       int tolerance, int alpha);
    BOOL POIremove(int id);
    double StaticLinesCreate(const char* dataset, const char* model, int r, int g, int b, int a, int width,
                             double tinOffset, double polygonOffset);
    BOOL StaticLinesRemove();
    // A line through screen points, built on the next frame.
    void AddStaticLine(const std::vector<std::pair<int, int>>& screenPoints, const unsigned char colour[4],
                       double offset);
    BOOL BuildStaticLine(CStaticLine& line);
    BOOL DrawStaticLines();
    BOOL GraphicsCreateWood(const char*, const char*, const char*, double, double) { return 0; }
    BOOL GraphicsCreateSea(const char*, const char*, const char*, double) { return 0; }
    BOOL GraphicsCreateFacies(const char*, const char*, const char*, double, double) { return 0; }
    BOOL GraphicsCreateViaduct(const char*, const char*, const char*, double, double) { return 0; }
    // False solids through the terrain library's generator, written as the
    // graphics theme `theme` of the project's "Graphics" folder: a plant at
    // every point of the dataset the description file names, at the points'
    // own heights (the terrain mesh handed over holds no element). FALSE
    // without a model or a readable description, else the generator's
    // answer.
    BOOL GraphicsCreateFalseSolid(const char* dataset, const char* theme, int faceCount, double radius,
                                  double height, const char* texturePath, int red, int green, int blue,
                                  int tolerance, const char* textureField, const char* radiusField,
                                  const char* heightField);
    // Identify (ProjectIdentify.cpp). DoIdentify answers 0 nothing, 1 a
    // terrain point (x, y, z in world units), 2 an object of a theme; level,
    // when given, receives the tile level whose texture covers the point
    // (-1 none). The pixel is in window coordinates, y downward.
    int DoIdentify(CProjectSettings* settings, int pixelX, int pixelY, void* context, int flag, CString& modelName,
                   CString& themeName, int& themeType, int& key, double tolerance, double& x, double& y, double& z,
                   CString& textKey, void* connection = nullptr, int* level = nullptr, int reserved = 0);
    BOOL IdentifyTerrain(CProjectSettings* settings, int pixelX, int pixelY, void* context, CString& modelName,
                         double tolerance, double& x, double& y, double& z, void* connection = nullptr);
    // The identify mode that looks from the airplane reports nothing.
    int IdentifyFromAirplane() { return 0; }
    // The tolerance the identify callers pass: the smallest positive TIN
    // cell size of the models, 1 below 1e-9, the largest double without one.
    double GetIdentifyTolerance() const;
    CIdentify& GetIdentify() { return m_Identify; }
    // The terrain point of the tile an EndPick chose (type 13, 1, 14 or 15
    // with its key; modelName for the model tiles) and the level whose
    // texture covers it. FALSE for a missing model or tile or no hit.
    BOOL PickTerrainHit(void* context, int type, int key, const char* modelName, double tolerance, double& x,
                        double& y, double& z, int* level);

    // The selected theme's name; null when none is selected.
    const char* GetActiveDrapeThemeName() const
    {
        const int i = m_nDrapeThemeIndex.load();
        return i >= 0 && i < int(m_DrapeThemeNames.size()) ? m_DrapeThemeNames[size_t(i)].c_str() : nullptr;
    }
    const CString& GetDataFolder() const { return m_strDataFolder; }
    const CString& GetProjectName() const { return m_strProjectName; }
    int GetModelCount() const { return int(m_Models.size()); }
    CThread& GetReleaseThread() { return m_ReleaseThread; }
    // The processing thread (mesh copies, model steps, model resets).
    CThread& GetProcessingThread() { return m_ReleaseThread; }
    // Hand-overs to the processing thread, on the drawing thread: TRUE when
    // the thread was suspended and the table has a downloaded slot; the
    // thread is then resumed with the table.
    BOOL PostMeshTableBase(CRequestSlotTable<CMeshDownloadBlobBase>* table);
    BOOL PostMeshTableTS3(CRequestSlotTable<CMeshDownloadBlobTS3>* table);
    BOOL PostMeshTableTS4(CRequestSlotTable<CMeshDownloadBlobTS4>* table);
    BOOL PostModelInfoTable(CRequestSlotTable<CModelInfo>* table);
    BOOL PostModelBuildTable(CRequestSlotTable<CModelStructBase>* table);
    // The processing thread: 0 normal end, -1 after an exception, -2
    // without a project.
    static unsigned FunctionThread(void* parameter);
    // The model waiting in the release slot (null when the slot is empty).
    CModel* GetModelToReset() const { return m_pModelToReset.load(); }

    volatile int32_t* m_pFocusGroup;
    CSorvexViewerCtrl* m_pLoadControl = nullptr;
    CProjectSettings* m_pSettings;
    CSorvexViewerCtrl* m_pControl;
    CString m_strDataFolder;
    CString m_strProjectName;
    std::vector<std::string> m_DrapeThemeNames;
    std::atomic<int32_t> m_nDrapeThemeIndex{-1};
    CServer m_Server;
    CManagerRequestsModelsHighRes m_ManagerModelsHighRes;
    CSuperModelXXX m_SuperModel;
    CManagerRequestsBlobsTS4 m_ManagerBlobsTS4;
    CManagerRequestsBlobsTS3 m_ManagerBlobsTS3;
    CManagerRequestsBlobsBase m_ManagerBlobsBase;
    CManagerRequestsWmsTexture m_ManagerWmsTexture;
    double m_Extent[6] = {0, 0, 0, 0, 0, 0};
    CSceneExtents* m_pSceneExtents;
    // Owned models by name, in name order.
    std::map<std::string, CModel*> m_Models;
    // Every model made by the super-model; a new CreateModels empties the
    // map's keys, and the models are destroyed by the reset.
    std::vector<std::unique_ptr<CModel>> m_ModelStore;
    CViewFrustum* m_pProjection;
    CThemesInfo m_GraphicsInfo, m_EventGraphicsInfo, m_VrmlEventsInfo;
    std::map<std::string, std::unique_ptr<CGraphics>> m_Graphics;
    // The themes drawn by the last graphics pass, in drawing order, and the
    // passes run with each EXTRAFRUSTUM value.
    std::vector<std::string> m_GraphicsDrawn;
    int m_nGraphicsPasses[2] = {0, 0};
    // The camera of this frame's theme pass (scene units) and its angles.
    CVector3f m_ThemeCamera;
    double m_dThemePitch = 0, m_dThemeRoll = 0;
    std::map<std::string, std::unique_ptr<CGraphics>> m_EventGraphics;
    int m_bStaticLinesShow = 0;
    int m_bStaticLinesRebuild = 0;
    std::vector<CStaticLine> m_StaticLines;
    unsigned char m_StaticLineColour[4] = {255, 0, 0, 128};
    double m_dStaticLineOffset = 10.0;
    CIdentify m_Identify;
    CGraphicObjectSet m_PointsOfInterest;
    CVectors m_Vectors;
    // Owned VRML themes by name.
    std::map<std::string, std::unique_ptr<CVrmlObjects>> m_VrmlThemes;
    CVrmlModelCache m_VrmlModelCache;
    // VRML event objects by name; they go before the cache their models live in.
    std::map<std::string, std::unique_ptr<CVrmlObject>> m_VrmlEvents;
    CThread m_ReleaseThread;
    int m_bReleaseByThread = 1;

private:
    template <class Table>
    BOOL Post(std::atomic<Table*>& pointer, Table* table);
    void StopReleaseThread();
    void DrawIdentifyTerrain();
    void RestoreFrameMatrices();
    void DestroyModels();
    // The sea texture of this viewer's focus group.
    CTextureDrape& SeaDrape();
    std::atomic<CModel*> m_pModelToReset{nullptr};
    std::atomic<int32_t> m_bKeepModelsOnStop{0};
    std::atomic<CRequestSlotTable<CMeshDownloadBlobBase>*> m_pMeshTableBase{nullptr};
    std::atomic<CRequestSlotTable<CMeshDownloadBlobTS3>*> m_pMeshTableTS3{nullptr};
    std::atomic<CRequestSlotTable<CMeshDownloadBlobTS4>*> m_pMeshTableTS4{nullptr};
    std::atomic<CRequestSlotTable<CModelInfo>*> m_pModelInfoTable{nullptr};
    std::atomic<CRequestSlotTable<CModelStructBase>*> m_pModelBuildTable{nullptr};
};
