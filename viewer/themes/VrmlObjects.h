// VRML objects: models read and drawn by the outside VRML viewer control,
// shared per model file through the project's cache, placed by the records
// of a ".vrt" theme file (the program's own theme is the one the viewer
// loads) or moved from outside as event objects.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CString.h"
#include "Dispatch.h"
#include "Identify.h"
#include "OrbalDatasetClient.h"
#include "TinElement.h"

using BOOL = int;

class CSorvexViewerCtrl;
class CSceneExtents;
class COrbalDataset;
class COrbalDatasetInfo;
class CTinMesh;

// The class id of the outside VRML viewer control.
constexpr const char* kQzvrmlClassId = "{190CCA63-6E45-11D0-9309-0020AFE05CC8}";
// Its dispatch ids: the model file (property), attach to the caller's
// context, render, extents.
enum : DISPID { QZVRML_MODELPATH = 1, QZVRML_ATTACH = 75, QZVRML_RENDER = 76, QZVRML_EXTENTS = 77, QZVRML_LIGHT = 78 };

// The light the VRML models of the frame being drawn are shaded with (the
// scene light of the project's themes pass); models pick it up as they draw.
void SetVrmlSceneLight(double light);

// One model file in one instance of the outside control, with its extents.
class CVrmlModel {
public:
    CVrmlModel() = default;
    ~CVrmlModel() { Release(); }
    CVrmlModel(const CVrmlModel&) = delete;
    CVrmlModel& operator=(const CVrmlModel&) = delete;

    // Creates the control under the host and loads the file; on failure the
    // host shows the installation message and the model holds nothing.
    BOOL Load(CSorvexViewerCtrl* host, const char* path);
    void Release();
    // Position in scene units; angles in degrees (only angleZ turns the
    // model, about the vertical); scales along the model's own axes.
    BOOL Draw(float x, float y, float z, double angleX, double angleY, double angleZ, double scaleX, double scaleY,
              double scaleZ);
    void Resize(int width, int height);
    bool HasControl() const { return m_pControl != nullptr; }
    const double* GetExtents() const { return m_extents; }

    CSorvexViewerCtrl* m_pHost = nullptr;
    std::unique_ptr<IDispatch> m_pControl;
    double m_dLight = 1.0;  // the light last handed to the control
    double m_extents[6] = {0, 0, 0, 0, 0, 0};
};

// The project's models, one per model path whatever its letter case, with
// the users of each: a model goes only when its last user releases it.
class CVrmlModelCache {
public:
    CVrmlModelCache() = default;
    ~CVrmlModelCache() { RemoveAll(); }
    CVrmlModelCache(const CVrmlModelCache&) = delete;
    CVrmlModelCache& operator=(const CVrmlModelCache&) = delete;

    CVrmlModel* Acquire(CSorvexViewerCtrl* host, const char* path, const char* user);
    // One user of the path fewer; TRUE when that was the last and the model
    // was deleted.
    BOOL Release(const char* path);
    void RemoveAll();
    int GetModelCount() const { return int(m_models.size()); }
    int GetUserCount(const char* path) const;

private:
    std::map<std::string, std::unique_ptr<CVrmlModel>> m_models;
    std::map<std::string, std::vector<std::string>> m_users;
    // Paths whose control could not be created: the message is shown once.
    std::set<std::string> m_failedPaths;
};

// An event object: one model moved from outside or by a time controller.
class CVrmlObject {
public:
    CVrmlObject() = default;
    ~CVrmlObject();
    CVrmlObject(const CVrmlObject&) = delete;
    CVrmlObject& operator=(const CVrmlObject&) = delete;

    BOOL Load(CSorvexViewerCtrl* host, CVrmlModelCache* cache, const char* path, const char* user,
              CSceneExtents* scene);
    BOOL SetPos(double x, double y, double z, double ax, double ay, double az, double sx, double sy, double sz);
    BOOL GetPos(double* x, double* y, double* z, double* ax, double* ay, double* az, double* sx, double* sy,
                double* sz) const;
    BOOL GetExtents(double* x0, double* y0, double* z0, double* x1, double* y1, double* z1) const;
    BOOL SetTimeController(IDispatch* controller, double* eventTime);
    BOOL UpdateFromTimeController();
    BOOL Draw();
    void SetHidden(BOOL hidden) { m_bHidden = hidden; }
    BOOL IsHidden() const { return m_bHidden; }
    const CString& GetName() const { return m_strName; }

private:
    CString m_strName;
    CVrmlModel* m_pModel = nullptr;
    CSceneExtents* m_pScene = nullptr;
    double m_v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    IDispatch* m_pController = nullptr;
    double* m_pEventTime = nullptr;
    BOOL m_bHidden = 0;
};

// One placed model of a theme.
class CVrmlThemeObject {
public:
    CVrmlThemeObject() = default;
    CVrmlThemeObject(CSceneExtents* scene, CVrmlModel* model, const char* path, long id, const double v[9],
                     CIdentifyInfo* info, int key);
    BOOL Draw(CIdentify* identify);
    BOOL Highlight(long id, BOOL on);

    CString m_strPath;
    long m_nId = 0;
    double m_v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    CVrmlModel* m_pModel = nullptr;
    CIdentifyEntry m_entry;
    CSceneExtents* m_pScene = nullptr;
    int m_bHighlight = 0;
    int m_nBlink = 1;
};

// A VRML objects theme.
class CVrmlObjects {
public:
    CVrmlObjects() { m_info.m_type = 6; }
    ~CVrmlObjects() { Empty(); }
    CVrmlObjects(const CVrmlObjects&) = delete;
    CVrmlObjects& operator=(const CVrmlObjects&) = delete;

    // Reads the program's theme file; TRUE when at least one object loaded.
    BOOL LoadProgramTheme(CSorvexViewerCtrl* host, const char* theme, CSceneExtents* scene, CVrmlModelCache* cache);
    BOOL Draw(double ignored, CIdentify* identify);
    BOOL Highlight(long id, BOOL on);
    BOOL ReleaseModels(CVrmlModelCache* cache);
    static BOOL RemoveThemeFiles(const char* folder, const char* theme);
    BOOL Create() { return 0; }
    // Records the names only: no operation reads a project's ".vrt" theme.
    BOOL Load(const char* model, const char* theme);
    void Empty();

    const CString& GetName() const { return m_strName; }
    int GetCount() const { return int(m_objects.size()); }
    CVrmlThemeObject* GetObject(int i) { return m_objects[size_t(i)].get(); }
    CIdentifyInfo& GetIdentifyInfo() { return m_info; }

private:
    CString m_strName;
    std::vector<std::unique_ptr<CVrmlThemeObject>> m_objects;
    CIdentifyInfo m_info;
};

// The two lines of one ".vrt" record: the model file, then identifier,
// position, angles and sizes. A record of fewer than 10 numbers fails.
BOOL ReadVrmlObjectRecord(std::FILE* f, CString& model, long* id, double* x, double* y, double* z, double* ax,
                          double* ay, double* az, double* sx, double* sy, double* sz);
BOOL WriteVrmlObjectRecord(std::FILE* f, const char* model, long id, double x, double y, double z, double ax,
                           double ay, double az, double sx, double sy, double sz);

// Where the program's theme is read: the per-user data folder's "VRML"
// first, then the program folder's. Empty when neither holds "Vrml.vrt".
std::filesystem::path VrmlProgramThemeFile();
// A model of the program's theme: the per-user folder first, then the
// program's; empty when neither has it.
std::filesystem::path VrmlProgramModelFile(const char* modelLine);
// Where edits of the program's theme go: the per-user copy (the program
// folder is read-only).
std::filesystem::path VrmlProgramThemeWritePath();
// The folder of the running program.
std::filesystem::path VrmlProgramFolder();

// Writes a ".vrt" theme from the point features of a vector source: one
// record per feature at its first point.
class CVrmlObjectsWriter : public COrbalDatasetClient {
public:
    CVrmlObjectsWriter() = default;
    ~CVrmlObjectsWriter() override;
    CVrmlObjectsWriter(const CVrmlObjectsWriter&) = delete;
    CVrmlObjectsWriter& operator=(const CVrmlObjectsWriter&) = delete;

    // FALSE, writing nothing, when the output exists, the source is not one
    // of points, the model attribute is missing or an attribute given is not
    // a field of the source. z: the height attribute, else the point's Z,
    // else the terrain at the level, else 0.
    BOOL Create(const char* output, CTinMesh* terrain, COrbalDatasetInfo* source, MeshType level,
                const char* modelField, const char* heightField, const char* angleXField, const char* angleYField,
                const char* angleZField, const char* sizeXField, const char* sizeYField, const char* sizeZField,
                const char* idField);

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return TRUE; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return TRUE; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return TRUE; }
    // user: the output FILE*.
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return TRUE; }

private:
    void Close();
    double Value(int objectId, const CString& field) const;

    COrbalDataset* m_dataset = nullptr;
    CTinMesh* m_pTerrain = nullptr;
    CString m_fields[8];  // model, height, angles x y z, sizes x y z
    CString m_idField;
    int m_nLevel = -1;
    bool m_pointZ = false;
};
