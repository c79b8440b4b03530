/*
 * Runs one loaded territory from load to unload: Load reads the project settings, builds the
 * super-model and its models, connects the server and starts the workers, and Reset takes it all
 * down again. Each frame, DrawTerrain draws the tiles, lets the request managers process their
 * work and frees models that are due, then DrawThemes draws what stands over the ground. Slow work
 * goes to one release thread that sleeps suspended between jobs. The drawing thread leaves a
 * pointer in an atomic slot and resumes it, so the thread's state and the slots together tell who
 * may touch a table or a model. Models are owned by m_ModelStore, while m_Models holds plain
 * pointers to them by name, so both must be kept in step.
 */
#include "scene/Project.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>
#include <filesystem>
#include <unistd.h>

#include "Clock.h"
#include "Errors.h"
#include "GlHeaders.h"
#include "MemoryIniFile.h"
#include "SorvexViewerCtrl.h"
#include "scene/ProjectSettings.h"

namespace {

// A super-model name from a project file: a relative path below the Model
// folder. Refused: empty, "..", an absolute path or a drive form. The
// super-model's preparation writes beside it, and project files may come
// from a server.
bool IsSafeRelativeName(const CString& name)
{
    const std::string s(name);
    // A leading separator of either kind is refused, because joining an absolute path to the Model
    // folder would drop the folder.
    if (s.empty() || s[0] == '/' || s[0] == '\\') return false;
    if (s.find(':') != std::string::npos) return false;
    size_t start = 0;
    // Both separators split the name, and a whole part must equal ".." to be refused: "a/../b"
    // fails on its second part, while "a..b" passes. After the last part, start becomes the size
    // plus one, which ends the loop.
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        const std::string part = s.substr(start, end - start);
        if (part == "..") return false;
        start = end + 1;
    }
    return true;
}

// On this platform std::filesystem splits paths at "/" and takes a backslash as an ordinary
// character, so "maps\alps" would otherwise count as one file name.
std::string WithSlashes(std::string s)
{
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

CProject::CProject(volatile int32_t* focusGroup, CSorvexViewerCtrl* control, CViewFrustum* projection,
                   CSceneExtents* sceneExtents, CProjectSettings* settings, CAirplane* airplane)
    : m_pFocusGroup(focusGroup),
      m_pSettings(settings),
      m_pControl(control),
      m_ManagerModelsHighRes(&m_Server, sceneExtents, airplane),
      m_SuperModel(focusGroup),
      m_ManagerBlobsTS4(&m_Server, sceneExtents, airplane),
      m_ManagerBlobsTS3(&m_Server, sceneExtents, airplane),
      m_ManagerBlobsBase(&m_Server, sceneExtents, airplane),
      m_ManagerWmsTexture(airplane),
      m_pSceneExtents(sceneExtents),
      m_pProjection(projection)
{
    // The thread starts in the body, after every member is built: FunctionThread reads the atomic
    // slots, which are declared after m_ReleaseThread.
    m_ReleaseThread.Create(&CProject::FunctionThread, this);
}

CProject::~CProject()
{
    // Reset returns at once when no project name is set, so the managers, the thread and the
    // models are dealt with again below, whether or not something was loaded. The thread must end
    // before DestroyModels, since it may still be using a model.
    Reset();
    m_ManagerModelsHighRes.Reset();
    m_ManagerBlobsTS4.Reset();
    m_ManagerBlobsTS3.Reset();
    m_ManagerBlobsBase.Reset();
    m_ManagerWmsTexture.Reset();
    StopReleaseThread();
    DestroyModels();
}

void CProject::StopReleaseThread()
{
    // A stop asked in the instant between a resume and the thread's run
    // is refused: ask again until the thread is gone (bounded).
    for (int k = 0; k < 3000 && m_ReleaseThread.GetState() != CThread::kIdle; ++k) {
        // A true answer ends the wait. Otherwise the tries are a millisecond apart, so the caller
        // is held for about three seconds at the least before it goes on regardless.
        if (m_ReleaseThread.Terminate()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

template <class Table>
BOOL CProject::Post(std::atomic<Table*>& pointer, Table* table)
{
    // A thread that isn't suspended may still be working on an earlier table, so nothing is handed
    // over then; the caller keeps its table and can offer it again on a later frame.
    if (!table || !m_ReleaseThread.IsSuspended() || table->Count(SLOT_DOWNLOADED) <= 0) return FALSE;
    // The pointer is stored before the resume, so the woken thread finds it on its first pass.
    pointer.store(table);
    if (m_ReleaseThread.Resume()) return TRUE;
    // Stopped meanwhile: the table stays with the drawing thread.
    pointer.store(nullptr);
    return FALSE;
}

BOOL CProject::PostMeshTableBase(CRequestSlotTable<CMeshDownloadBlobBase>* table) { return Post(m_pMeshTableBase, table); }
BOOL CProject::PostMeshTableTS3(CRequestSlotTable<CMeshDownloadBlobTS3>* table) { return Post(m_pMeshTableTS3, table); }
BOOL CProject::PostMeshTableTS4(CRequestSlotTable<CMeshDownloadBlobTS4>* table) { return Post(m_pMeshTableTS4, table); }
BOOL CProject::PostModelInfoTable(CRequestSlotTable<CModelInfo>* table) { return Post(m_pModelInfoTable, table); }
BOOL CProject::PostModelBuildTable(CRequestSlotTable<CModelStructBase>* table)
{
    return Post(m_pModelBuildTable, table);
}

// Each pass looks at the five table slots in turn, then at the model slot, and suspends itself
// until the next hand-over. An exception ends the loop, and with it the thread, but the resets
// after the loop still run.
unsigned CProject::FunctionThread(void* parameter)
{
    auto* project = static_cast<CProject*>(parameter);
    if (!project) return unsigned(-2);
    CThread* thread = &project->m_ReleaseThread;
    unsigned result = 0;
    try {
        while (!thread->IsStopping()) {
            if (auto* t = project->m_pModelInfoTable.load()) {
                CManagerRequestsModelsHighRes::ProcessModelInfo(t, thread);
                // The slot is emptied after the work, so a table that is still being processed
                // stays visible in it. The four table slots below follow the same order.
                project->m_pModelInfoTable.store(nullptr);
            }
            if (auto* t = project->m_pModelBuildTable.load()) {
                CManagerRequestsModelsHighRes::CopyDataFromStructBase(t, thread);
                project->m_pModelBuildTable.store(nullptr);
            }
            if (auto* t = project->m_pMeshTableTS4.load()) {
                CManagerRequestsBlobsTS4::CopyMeshTable(t, thread);
                project->m_pMeshTableTS4.store(nullptr);
            }
            if (auto* t = project->m_pMeshTableTS3.load()) {
                CManagerRequestsBlobsTS3::CopyMeshTable(t, thread);
                project->m_pMeshTableTS3.store(nullptr);
            }
            if (auto* t = project->m_pMeshTableBase.load()) {
                CManagerRequestsBlobsBase::CopyMeshTable(t, thread);
                project->m_pMeshTableBase.store(nullptr);
            }
            // Here the slot is emptied before the reset, so a null slot doesn't prove that the
            // model is finished with; ProjectRemoveModel therefore also asks whether the thread is
            // suspended.
            if (CModel* model = project->m_pModelToReset.exchange(nullptr)) model->Reset();
            thread->Suspend();
        }
    } catch (const std::exception&) {
        result = unsigned(-1);
    }
    // Every model of the map is reset when the thread ends.
    try {
        // ProjectRemoveModel sets the flag while it restarts the thread, so that taking out one
        // model doesn't wipe the data of the others.
        if (project->m_bKeepModelsOnStop.load() == 0)
            for (auto& [name, model] : project->m_Models) model->Reset();
    } catch (const std::exception&) {
        result = unsigned(-1);
    }
    return result;
}

CTextureDrape& CProject::SeaDrape()
{
    // Focus group 1 has the second drape; a null pointer or another group shares the first.
    const int group = m_pFocusGroup && *m_pFocusGroup == 1 ? 1 : 0;
    return g_SeaDrapes[size_t(group)];
}

void CProject::DestroyModels()
{
    // The super-model's tiles are gone by now: the models' tile links are
    // not followed.
    for (auto& model : m_ModelStore) model->UnLoadAllTextureFromRamAndOpenGl();
    // The map goes first because its pointers lead into the store emptied on the next line.
    m_Models.clear();
    m_ModelStore.clear();
}

BOOL CProject::Load(CSorvexViewerCtrl* control, const CMemoryIniFile& ini, const char* path)
{
    // With the index at -1, SetDrapeTheme further down takes a listed theme as a change and
    // connects.
    m_nDrapeThemeIndex.exchange(-1);
    m_DrapeThemeNames = {"ZE2000", "ZE2000old"};
    // The release thread ends with a reset; each load has one again.
    if (m_ReleaseThread.GetState() == CThread::kIdle) m_ReleaseThread.Create(&CProject::FunctionThread, this);
    // So do the managers' workers, stopped by the last reset.
    m_ManagerModelsHighRes.StartWorkers();
    m_ManagerBlobsTS4.StartWorkers();
    m_ManagerBlobsTS3.StartWorkers();
    m_ManagerBlobsBase.StartWorkers();
    m_pLoadControl = control;
    const std::filesystem::path p(WithSlashes(path ? path : ""));
    // Name and folder are set before anything can fail, so a load that stops halfway can still be
    // undone by Reset, which does nothing without a name. For "maps\alps.ini" the name is "alps"
    // and the folder "maps/alps".
    m_strProjectName = p.stem().string().c_str();
    m_strDataFolder = (p.parent_path() / p.stem()).string().c_str();

    CString smq, url, drapes;
    if (!ini.ReadSection("SUPERMODEL", "smq", smq) || !ini.ReadSection("SUPERMODEL", "Url", url) ||
        !ini.ReadSection("SUPERMODEL", "DrapesThemes", drapes)) {
        for (double& e : m_Extent) e = 0.0;
        return 0;
    }
    if (!IsSafeRelativeName(smq) || !m_pSceneExtents) return 0;
    // The sea texture is the loaded project's.
    SeaDrape().Reset();
    // The super-model's load replaces its tiles: no model of the map may
    // keep a link to one (the models themselves stay until the reset).
    for (auto& [name, model] : m_Models) model->m_pSuperModelTile = nullptr;
    // AddModelEntry refuses a name already in the map, so old entries would block new models of
    // the same name.
    m_Models.clear();
    const std::string superModelPath =
        (std::filesystem::path(std::string(m_strDataFolder)) / "Model" / WithSlashes(std::string(smq))).string();
    if (!m_SuperModel.Load(*m_pSceneExtents, superModelPath.c_str())) return 0;
    if (!m_SuperModel.CreateModels(*this)) return 0;
    // A theme that isn't in the list gives index -1, equal to the current one, so SetDrapeTheme
    // answers 0 and the load fails here.
    if (!SetDrapeTheme(url, drapes)) return 0;
    m_SuperModel.GetExtent(m_Extent);
    LoadVectorThemes();
    // The service is known only once SetDrapeTheme has connected. Other services get no
    // downloaders.
    const uint32_t service = m_Server.GetService();
    if (service == SERVER_SERVICE_HTTP || service == SERVER_SERVICE_FTP || service == SERVER_SERVICE_HTTPS) {
        m_ManagerModelsHighRes.CreateDownloaders(kUserAgent, nullptr);
        m_ManagerBlobsTS4.CreateDownloaders(kUserAgent, nullptr);
        m_ManagerBlobsTS3.CreateDownloaders(kUserAgent, nullptr);
        m_ManagerBlobsBase.CreateDownloaders(kUserAgent, nullptr);
    }
    return 1;
}

// A missing folder isn't an error: the lines are simply left empty and the answer is 0. Load
// ignores the count, so a theme that can't be read doesn't stop the project.
int CProject::LoadVectorThemes()
{
    m_Vectors.Clear();
    if (!m_pSceneExtents) return 0;
    // Drapes the terrain library wrote into the project's "Vectors" folder:
    // every theme file there with its folder of level files.
    const std::filesystem::path folder = std::filesystem::path(std::string(m_strDataFolder)) / "Vectors";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return 0;
    std::vector<std::filesystem::path> themes;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        // The cast matters for letters beyond ASCII: tolower is undefined for a negative char.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".vtm" && entry.is_regular_file(ec)) themes.push_back(entry.path());
    }
    // A directory is listed in no fixed order; sorting makes the themes load in the same order
    // each time.
    std::sort(themes.begin(), themes.end());
    int loaded = 0;
    for (const auto& theme : themes)
        if (m_Vectors.Load(theme.stem().string().c_str(), theme.string().c_str(), m_pSceneExtents)) ++loaded;
    return loaded;
}

// Choosing the current theme again answers 0 and leaves the connection alone, even when the
// address differs. An unknown name while a theme is selected does reconnect and leaves none
// selected.
BOOL CProject::SetDrapeTheme(const char* address, const char* name)
{
    int index = -1;
    for (size_t k = 0; k < m_DrapeThemeNames.size(); ++k)
        if (name && m_DrapeThemeNames[k] == name) {
            index = int(k);
            break;
        }
    if (index == m_nDrapeThemeIndex.load()) return 0;
    m_Server.Disconnect();
    m_Server.Connect(address ? address : "", m_pControl);
    m_nDrapeThemeIndex.exchange(index);
    return 1;
}

void CProject::Reset()
{
    // The name marks a loaded project. It is emptied at the very end, so a second call finds
    // nothing to do.
    if (m_strProjectName.IsEmpty()) return;
    // The managers' workers end their marks and empty their slots before any
    // tile goes; the processing thread, stopped below, resets the models as
    // it ends. Unloading leaves no thread running; a load starts them again.
    m_ManagerModelsHighRes.Reset();
    m_ManagerBlobsTS4.Reset();
    m_ManagerBlobsTS3.Reset();
    m_ManagerBlobsBase.Reset();
    m_ManagerWmsTexture.Reset();
    m_nDrapeThemeIndex.exchange(-1);
    m_DrapeThemeNames.clear();
    m_SuperModel.Reset();
    SeaDrape().Reset();
    if (!m_Models.empty()) {
        // Textures are released here, on the calling thread, because OpenGL calls need the context
        // that is current there; the release thread then clears the rest.
        for (auto& [name, model] : m_Models) {
            model->MarkForRelease();
            model->UnLoadAllTextureFromRamAndOpenGl();
        }
    }
    // The map must still be full at this point, since the ending thread walks it to reset the
    // models. The models can be destroyed only afterwards.
    StopReleaseThread();
    m_pModelToReset.exchange(nullptr);
    DestroyModels();
    for (double& e : m_Extent) e = 0.0;
    m_pLoadControl = nullptr;
    m_Vectors.Clear();
    RemoveAllGraphics();
    m_PointsOfInterest.RemoveAll();
    RemoveAllVrmlThemes();
    for (auto& [name, object] : m_VrmlEvents) HideEventObject(name.c_str());
    m_VrmlEvents.clear();
    m_EventGraphicsInfo.RemoveAll();
    m_VrmlEventsInfo.RemoveAll();
    FreeMeteo();
    ResetTextureCache(m_pControl ? int(m_pControl->GetTextureSlot()) : 0);
    m_strDataFolder.Empty();
    m_strProjectName.Empty();
}

void CProject::ReloadMeteo()
{
    LoadMeteo(m_strDataFolder);
}

BOOL CProject::ProjectUnload()
{
    Reset();
    return 1;
}

BOOL CProject::DrawTerrain(CProjectSettings* settings, uint32_t t0)
{
    // Without tiles the answer is TRUE only when there are no models either, as before a load.
    if (m_SuperModel.GetTileCount() == 0) return m_Models.empty() ? 1 : 0;
    if (m_pProjection) {
        // The tiles' drapes modulate the current colour: the scene light
        // dims the ground as it dims the sky and the themes. At full light
        // the drapes keep their own colours.
        const float light = static_cast<float>(
            std::clamp(settings ? settings->m_EnvironmentSettings.m_dSceneLight : 1.0, 0.0, 1.0));
        glColor4f(light, light, light, 1.0f);
        m_SuperModel.Draw(*m_pProjection, nullptr, GetRequestManagers());
        // The current colour is OpenGL state that outlasts the draw, so white is put back or later
        // drawing would be dimmed too.
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    m_ManagerModelsHighRes.Processing(this);
    m_ManagerBlobsTS4.Processing(this);
    m_ManagerBlobsTS3.Processing(this);
    m_ManagerBlobsBase.Processing(this);
    m_ManagerWmsTexture.Processing(this);
    m_SuperModel.UnLoadAllWMSTextureFromOpenGl(0, t0);
    for (auto& [name, model] : m_Models) {
        if (model->IsReleaseDue(t0)) {
            // A model with users is passed over and looked at again on the next frame.
            if (model->m_nUsers.load() != 0) continue;
            // Neither flag at 1 means the model's data is not in place yet, so it is left alone.
            if (model->m_bDataCopied.load() != 1 && model->m_bStructureCreated.load() != 1) continue;
            if (!m_bReleaseByThread) {
                model->UnLoadAllTextureFromRamAndOpenGl();
                model->Reset();
            } else if (m_ReleaseThread.IsSuspended() && m_pModelToReset.load() == nullptr) {
                // The textures go before the hand-over: they need this thread's OpenGL context,
                // and once the thread is resumed the model is no longer ours to touch.
                model->UnLoadAllTextureFromRamAndOpenGl();
                m_pModelToReset.store(model);
                m_ReleaseThread.Resume();
                // The slot holds one model, so one at most is handed over per frame; models later
                // in name order wait for another frame, also for the texture step below.
                break;
            }
        } else if (model->m_bDataCopied.load() == 1) {
            model->UnLoadAllTextureFromOpenGl(0);
        }
    }
    return 1;
}

BOOL CProject::DrawThemes(CProjectSettings* settings, uint32_t, const double position[3], double pitch, double roll)
{
    // Themes are drawn slightly darker than the scene light: 1.0 gives 0.95.
    const double light = (settings ? settings->m_EnvironmentSettings.m_dSceneLight : 1.0) * 0.95;
    CVector3f scenePosition;
    if (m_pSceneExtents && m_pSceneExtents->m_largestSize > 0.0) {
        // World to scene units: with a centre of 5000 and a largest size of 10000, a position of
        // 7500 becomes 0.25. A size of zero skips the division.
        const double s = m_pSceneExtents->m_largestSize;
        scenePosition = CVector3f(float((position[0] - m_pSceneExtents->m_centreX) / s),
                                  float((position[1] - m_pSceneExtents->m_centreY) / s),
                                  float((position[2] - m_pSceneExtents->m_centreZ) / s));
    }
    // Stored before the passes, as several of them, such as DrawEventObjects and DrawStaticLines,
    // are called without a camera.
    m_ThemeCamera = scenePosition;
    m_dThemePitch = pitch;
    m_dThemeRoll = roll;
    const BOOL events = DrawEventObjects(0);
    const BOOL graphics = DrawGraphics(settings, position, pitch, roll, 0);
    m_PointsOfInterest.Draw(scenePosition.x, scenePosition.y, scenePosition.z, pitch, roll, light, nullptr);
    SetVrmlSceneLight(light);
    DrawVrmlThemes();
    DrawStaticLines();
    CVectors::DrawElements(&m_Vectors, scenePosition.x, scenePosition.y, scenePosition.z, pitch, roll, light, 0.0f,
                           nullptr);
    if (m_pSceneExtents) DrawMeteo(*m_pSceneExtents, light, position);
    // Only event objects and graphics count in the answer; points of interest, VRML themes, lines
    // and weather don't.
    return events || graphics ? 1 : 0;
}

void CProject::StartTimer()
{
    if (m_pControl) m_pControl->StartTimer();
}

void CProject::StopTimer()
{
    if (m_pControl) m_pControl->StopTimer();
}

CModel* CProject::GetModel(const char* name) const
{
    if (!name) return nullptr;
    auto it = m_Models.find(name);
    return it == m_Models.end() ? nullptr : it->second;
}

// The index follows the map's name order, so adding or removing a model can shift the names behind
// it. The text belongs to the model and is valid while the model lives.
const char* CProject::GetProjectModelName(int index) const
{
    if (index < 0 || index >= int(m_Models.size())) return nullptr;
    auto it = m_Models.begin();
    std::advance(it, index);
    return it->second->m_strName;
}

const char* CProject::GetProjectModelPath(int) const { return nullptr; }

BOOL CProject::ProjectAddModel(const char* path, const char* name)
{
    std::error_code ec;
    if (path && name && std::filesystem::exists(path, ec) && !GetModel(name)) {
        auto model = std::make_unique<CModel>(name, nullptr);
        model.reset();
    }
    return 0;
}

// Only the pointer is entered; the caller keeps ownership. A name already present is refused, so
// an entry isn't silently replaced.
BOOL CProject::AddModelEntry(CModel* model)
{
    if (!model || m_Models.count(std::string(model->m_strName))) return 0;
    m_Models[std::string(model->m_strName)] = model;
    return 1;
}

BOOL CProject::ProjectRemoveModel(const char* name)
{
    CModel* model = GetModel(name);
    if (!model) return 0;
    // The release thread may be resetting it: stop it and start it anew.
    if (m_pModelToReset.load() == model || (!m_ReleaseThread.IsSuspended() &&
                                            m_ReleaseThread.GetState() != CThread::kIdle)) {
        // Only this model is in question: the others keep their data.
        m_bKeepModelsOnStop.store(1);
        StopReleaseThread();
        m_bKeepModelsOnStop.store(0);
        // The thread may have stopped before it took the slot, and the new thread must not find a
        // pointer to the model about to be deleted.
        m_pModelToReset.exchange(nullptr);
        m_ReleaseThread.Create(&CProject::FunctionThread, this);
    }
    m_Models.erase(name);
    // The tile's link is cleared while the model still exists; otherwise it would point to freed
    // memory.
    if (model->m_pSuperModelTile) model->m_pSuperModelTile->m_pModel = nullptr;
    for (auto it = m_ModelStore.begin(); it != m_ModelStore.end(); ++it)
        if (it->get() == model) {
            m_ModelStore.erase(it);
            break;
        }
    return 1;
}

// Only the map entry goes. A model owned by m_ModelStore stays alive there until
// ProjectRemoveModel or DestroyModels, unlike in ProjectRemoveModel, which also destroys it.
BOOL CProject::RemoveModelEntry(const char* name)
{
    return name && m_Models.erase(name) ? 1 : 0;
}

BOOL CProject::ModifyQualityAllModels(double value)
{
    double CModel::*factor = nullptr;
    double base = 0;
    // The thousands choose the factor and the rest is its value: 2000.5 sets m_dQualityTS4 to 0.5,
    // and 3000 sets m_dQualityTS3 to 0. Below 1000 or from 5000 on, nothing changes and the answer
    // is 0.
    if (value >= 1000 && value < 2000) factor = &CModel::m_dQualitySuperModel, base = 1000;
    else if (value >= 2000 && value < 3000) factor = &CModel::m_dQualityTS4, base = 2000;
    else if (value >= 3000 && value < 4000) factor = &CModel::m_dQualityTS3, base = 3000;
    else if (value >= 4000 && value < 5000) factor = &CModel::m_dQualityTexture, base = 4000;
    else return 0;
    for (auto& [name, model] : m_Models) model->*factor = value - base;
    return 1;
}

BOOL CProject::SetModelShowVRMLobjects(const char* model, const char*, BOOL)
{
    GetModel(model);
    return 0;
}

BOOL CProject::ReportThemeNotLoaded(const char* model, const char* theme)
{
    GetModel(model);
    CString text;
    text.Format("Impossibile caricare il tema %s", theme ? theme : "");
    Errors_Add(text);
    return 0;
}

BOOL CProject::LoadProgramVrmlTheme()
{
    // The per-user data folder's "VRML" first, then the program's.
    const std::filesystem::path file = VrmlProgramThemeFile();
    if (file.empty()) return 0;
    CString name;
    name.Format("TEMA_%s", file.stem().string().c_str());
    return AddVrmlTheme(name);
}

BOOL CProject::AddVrmlTheme(const char* name)
{
    if (!name) return 0;
    // A theme already loaded counts as success, and its models aren't acquired a second time.
    if (m_VrmlThemes.count(name)) return 1;
    auto theme = std::make_unique<CVrmlObjects>();
    if (theme->LoadProgramTheme(m_pControl, name, m_pSceneExtents, &m_VrmlModelCache)) {
        m_VrmlThemes[name] = std::move(theme);
        return 1;
    }
    // Models acquired for records before the failure are given back.
    theme->ReleaseModels(&m_VrmlModelCache);
    theme.reset();
    CString text;
    text.Format("Impossibile caricare il tema %s", name);
    Errors_Add(text);
    return 0;
}

BOOL CProject::RemoveVrmlTheme(const char* name)
{
    auto it = m_VrmlThemes.find(name ? name : "");
    if (it == m_VrmlThemes.end()) return 0;
    // The models go back to the shared cache while the theme that knows them still exists.
    it->second->ReleaseModels(&m_VrmlModelCache);
    m_VrmlThemes.erase(it);
    return 1;
}

BOOL CProject::RemoveAllVrmlThemes()
{
    BOOL last = 0;
    while (!m_VrmlThemes.empty()) last = RemoveVrmlTheme(m_VrmlThemes.begin()->first.c_str());
    return last;
}

// The OpenGL context is made current around the change and released only if that succeeded. The
// answer is 1 even when the theme could not be loaded or found.
BOOL CProject::ShowVrmlTheme(const char* name, BOOL flag)
{
    const bool current = m_pControl && m_pControl->MakeTargetCurrent();
    if (flag) AddVrmlTheme(name);
    else RemoveVrmlTheme(name);
    if (current) m_pControl->ReleaseTarget();
    return 1;
}

BOOL CProject::HighlightObject(int themeType, const char* name, long a, long b)
{
    if (themeType != 6) return 0;
    CVrmlObjects* theme = GetVrmlTheme(name);
    return theme ? theme->Highlight(a, BOOL(b)) : 0;
}

CVrmlObjects* CProject::GetVrmlTheme(const char* name) const
{
    auto it = m_VrmlThemes.find(name ? name : "");
    return it == m_VrmlThemes.end() ? nullptr : it->second.get();
}

namespace {
// Process-wide: theme passes held back before VRML themes draw.
int g_vrmlHoldBack = 0;
}  // namespace

int CProject::GetVrmlHoldBack() { return g_vrmlHoldBack; }
void CProject::SetVrmlHoldBack(int passes) { g_vrmlHoldBack = passes; }

BOOL CProject::DrawVrmlThemes(CIdentify* identify)
{
    if (m_VrmlThemes.empty()) return 0;
    // An identify pass isn't held back and doesn't count. With the count at 49 a drawing pass
    // still returns, raising it to 50; the next one draws.
    if (!identify && g_vrmlHoldBack < 50) {
        ++g_vrmlHoldBack;
        return 0;
    }
    BOOL any = 0;
    for (auto& [name, theme] : m_VrmlThemes)
        if (theme->Draw(1.0, identify)) any = 1;
    return any;
}

BOOL CProject::WMSDisconnect()
{
    // The manager must stop first; if it refuses, tiles and models keep their map-service state.
    if (!m_ManagerWmsTexture.Reset()) return 0;
    m_SuperModel.WMSDisconnect();
    for (auto& [name, model] : m_Models) model->m_Tin.WMSDisconnect();
    return 1;
}

BOOL CProject::RasterOverlay(const char* address, long type, const char* layers, const char* user,
                             const char* password, const char* imageType, long quality, const char* srs)
{
    WMSDisconnect();
    return m_ManagerWmsTexture.Connect(m_pControl, address, type, layers, user, password, imageType, quality, srs);
}

// The first model in name order whose tile rectangle holds the point answers. Borders are
// inclusive, so a point on a shared edge goes to the earlier name. Models without a tile are
// skipped, and 0.0 outside all tiles can't be told from a height of zero.
double CProject::TinEvaluate(double x, double y, int) const
{
    for (const auto& [name, model] : m_Models) {
        if (!model->m_pSuperModelTile) continue;
        double x0, y0, z0, x1, y1, z1;
        model->m_pSuperModelTile->GetExtent(x0, y0, z0, x1, y1, z1);
        if (x0 <= x && x <= x1 && y0 <= y && y <= y1) return model->m_Tin.TinEvaluate(x, y, 0, model);
    }
    return 0.0;
}

BOOL CProject::IsPointOnModel(double x, double y, int meshType) const
{
    for (const auto& [name, model] : m_Models) {
        if (!model->m_pSuperModelTile) continue;
        double x0, y0, z0, x1, y1, z1;
        model->m_pSuperModelTile->GetExtent(x0, y0, z0, x1, y1, z1);
        // Same choice of model as in TinEvaluate, but the mesh type is passed on here.
        if (x0 <= x && x <= x1 && y0 <= y && y <= y1) return model->m_Tin.IsPointInside(x, y, meshType, model);
    }
    return 0;
}

// The answer is a snapshot, as a worker may start or end right after it was asked. The release
// thread isn't included.
bool CProject::AnyLoaderRunning()
{
    for (int i = 0; i < m_ManagerModelsHighRes.GetDownloadWorkerCount(); ++i)
        if (m_ManagerModelsHighRes.GetDownloadWorker(i).IsRunning()) return true;
    CThread* const threads[] = {&m_ManagerModelsHighRes.GetBuildWorker(),
                                &m_ManagerBlobsTS4.GetMeshWorker(),          &m_ManagerBlobsTS4.GetTextureWorker(),
                                &m_ManagerBlobsTS3.GetMeshWorker(),          &m_ManagerBlobsTS3.GetTextureWorker(),
                                &m_ManagerBlobsBase.GetMeshWorker(),         &m_ManagerBlobsBase.GetTextureWorker(),
                                m_ManagerWmsTexture.GetWorker(0),            m_ManagerWmsTexture.GetWorker(3),
                                m_ManagerWmsTexture.GetWorker(4),            m_ManagerWmsTexture.GetWorker(5)};
    // Workers fetched as pointers may be null, hence the test before the call.
    for (CThread* t : threads)
        if (t && t->IsRunning()) return true;
    return false;
}
