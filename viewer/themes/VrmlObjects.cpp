/*
 * Places VRML models in the scene and reads and writes their theme files. The writer turns a point
 * dataset into text records, and CVrmlObjects reads such records into theme objects. Objects
 * borrow their CVrmlModel from CVrmlModelCache, which holds one model per path and a list of its
 * users; a loaded model draws through its own control into the current GL context. The objects
 * convert world positions and sizes to scene units before they call CVrmlModel::Draw.
 * ReleaseModels finds the models through the objects, so it must run before Empty.
 */
#include "themes/VrmlObjects.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ControlRegistry.h"
#include "GlEnableState.h"
#include "GlHeaders.h"
#include "Home.h"
#include "PathResolve.h"
#include "OrbalDataset.h"
#include "TinMesh.h"
#include "AdoException.h"
#include "FileUtils.h"
#include "themes/ThemeSource.h"
#include "SceneExtents.h"
#include "SorvexViewerCtrl.h"
#include "scene/Matrix4f.h"

namespace {

std::string Upper(const char* s)
{
    std::string u(s ? s : "");
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// One line without its line end (LF or CR LF), at most 1023 characters of
// it kept; false at the end of the file. The rest of a longer line is
// skipped, so the next read starts on the next line.
bool ReadLine(std::FILE* f, std::string& line)
{
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, f)) return false;
    size_t n = std::strlen(buffer);
    // A line of 1023 characters fills the buffer without its line end, so the loop below also has
    // to swallow that single character.
    const bool ended = n > 0 && buffer[n - 1] == '\n';
    if (!ended) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
    line.assign(buffer, n);
    return true;
}

bool IsFile(const std::filesystem::path& p)
{
    // The error code form does not throw: a path that cannot be examined simply counts as no file.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The scene position of a world position.
void ToScene(const CSceneExtents* e, const double v[3], float out[3])
{
    // With a centre of 100 and a largest size of 50, a world value of 125 becomes 0.5. The
    // subtraction is done in double because large world coordinates would lose their fractions as
    // floats. Without extents the values pass through unscaled.
    const double s = e && e->m_largestSize > 0.0 ? e->m_largestSize : 1.0;
    out[0] = float((v[0] - (e ? e->m_centreX : 0.0)) / s);
    out[1] = float((v[1] - (e ? e->m_centreY : 0.0)) / s);
    out[2] = float((v[2] - (e ? e->m_centreZ : 0.0)) / s);
}

}  // namespace

// --- program theme location ------------------------------------------------------------

std::filesystem::path VrmlProgramFolder()
{
    char buffer[4096];
    // readlink does not end the text with a zero, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = 0;
    return std::filesystem::path(buffer).parent_path();
}

std::filesystem::path VrmlProgramThemeWritePath() { return vortana::DataFolder() / "VRML" / "Vrml.vrt"; }

std::filesystem::path VrmlProgramThemeFile()
{
    // The file in the data folder hides the one beside the program; an empty path means that
    // neither exists.
    const std::filesystem::path own = VrmlProgramThemeWritePath();
    if (IsFile(own)) return own;
    const std::filesystem::path program = VrmlProgramFolder() / "VRML" / "Vrml.vrt";
    return IsFile(program) ? program : std::filesystem::path();
}

std::filesystem::path VrmlProgramModelFile(const char* modelLine)
{
    if (!modelLine || !*modelLine) return {};
    // Theme files name models in any letter case: the stored name is found
    // whatever its case, so one file is one model.
    const std::string name = vortana::ToForwardSlashes(modelLine);
    // The data folder is searched first here too, so a model stored there takes the place of the
    // program's model of the same name.
    for (const std::filesystem::path& folder : {vortana::DataFolder() / "VRML", VrmlProgramFolder() / "VRML"}) {
        const std::filesystem::path p = vortana::ResolvePath((folder / name).string());
        if (IsFile(p)) return p;
    }
    return {};
}

// --- records ---------------------------------------------------------------------------------

BOOL ReadVrmlObjectRecord(std::FILE* f, CString& model, long* id, double* x, double* y, double* z, double* ax,
                          double* ay, double* az, double* sx, double* sy, double* sz)
{
    // A record is two lines, for example "Tree.wrl" and "7 100 200 0 0 0 90 2 2 5": identifier 7,
    // position, three angles, three sizes. 0 is returned both at the end of the file and for a
    // record that does not parse, so a loop over the records ends at either.
    if (!f) return 0;
    std::string first, second;
    if (!ReadLine(f, first) || !ReadLine(f, second)) return 0;
    model = first.c_str();
    long n = 0;
    double v[9];
    // All ten numbers must be there before any number is passed on; a short line leaves the
    // caller's numbers untouched.
    if (std::sscanf(second.c_str(), "%ld %lf %lf %lf %lf %lf %lf %lf %lf %lf", &n, &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &v[8]) != 10)
        return 0;
    // The order must match that of WriteVrmlObjectRecord. A null pointer means the caller does not
    // want that value.
    double* out[9] = {x, y, z, ax, ay, az, sx, sy, sz};
    if (id) *id = n;
    for (int k = 0; k < 9; ++k)
        if (out[k]) *out[k] = v[k];
    return 1;
}

BOOL WriteVrmlObjectRecord(std::FILE* f, const char* model, long id, double x, double y, double z, double ax,
                           double ay, double az, double sx, double sy, double sz)
{
    if (!f) return 0;
    if (std::fprintf(f, "%s\n", model ? model : "") <= 0) return 0;
    // Seventeen digits are enough to read a double back unchanged, so twenty lose nothing, and G
    // drops trailing zeros: 2.5 is written as 2.5.
    if (std::fprintf(f, "%ld %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G %.20G\n", id, x, y, z, ax, ay, az, sx, sy,
                     sz) <= 0)
        return 0;
    return 1;
}

// --- model ------------------------------------------------------------------------------------

BOOL CVrmlModel::Load(CSorvexViewerCtrl* host, const char* path)
{
    // Drops the control of an earlier load, so a model can be loaded again.
    Release();
    m_pHost = host;
    HRESULT hr = S_OK;
    m_pControl = vortana::com::CreateControlByClassId(kQzvrmlClassId, &hr);
    if (!m_pControl) {
        if (host && host->GetHost()) host->GetHost()->MessageBox("Error loading Qzvrml Viewer\nPlease check your installation");
        Release();
        return 0;
    }
    // The control draws into the caller's current context; the handles are
    // only handed over for its bookkeeping.
    m_pControl->CallMethod(QZVRML_ATTACH, {DispArg(COleVariant(long(0))), DispArg(COleVariant(long(0)))});
    if (FAILED(m_pControl->PutProperty(QZVRML_MODELPATH, COleVariant(path ? path : "")))) {
        // The theme draws its other models; this one is named once.
        if (host && host->GetHost()) {
            CString text;
            text.Format("Errore nella lettura del modello VRML\n%s", path ? path : "");
            host->GetHost()->MessageBox(text.c_str());
        }
        Release();
        return 0;
    }
    COleVariant values[6];
    std::vector<DispArg> args(6);
    for (int k = 0; k < 6; ++k) {
        values[k] = COleVariant(0.0);
        // The control returns the box through references into values, which therefore has to
        // outlive the call. The first three are the lower corner, the last three the upper one.
        args[size_t(k)].value.vt = VT_R8 | VT_BYREF;
        args[size_t(k)].byRef = &values[k];
    }
    COleVariant answer;
    // If the call fails or a value comes back with another type, m_extents keeps what it had and
    // the load still succeeds.
    if (SUCCEEDED(m_pControl->CallMethod(QZVRML_EXTENTS, args, &answer)))
        for (int k = 0; k < 6; ++k)
            if (values[k].vt == VT_R8) m_extents[k] = values[k].dblVal;
    glDisable(GL_LIGHTING);
    return 1;
}

void CVrmlModel::Release()
{
    // Only the control goes; the model object stays usable for those who hold a pointer to it, and
    // its Draw returns 0 until the next load.
    m_pHost = nullptr;
    m_pControl.reset();
}

namespace {
// One light value for all models. Each model compares it with the value it last sent to its
// control, so a change reaches a model at its next Draw.
double g_vrmlSceneLight = 1.0;
}  // namespace

void SetVrmlSceneLight(double light) { g_vrmlSceneLight = light; }

BOOL CVrmlModel::Draw(float x, float y, float z, double, double, double angleZ, double scaleX, double scaleY,
                      double scaleZ)
{
    if (!m_pControl) return 0;
    if (g_vrmlSceneLight != m_dLight) {
        m_dLight = g_vrmlSceneLight;
        m_pControl->PutProperty(QZVRML_LIGHT, COleVariant(m_dLight));
    }
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    CMatrix4f mv;
    // The matrix is read back and changed here, then loaded with glLoadMatrixf, so GL_MODELVIEW
    // must be the current matrix mode on entry.
    glGetFloatv(GL_MODELVIEW_MATRIX, mv.m);
    CMatrix4f m = mv;
    // The same as a translation multiplied from the right: the fourth column receives the
    // position. With an identity matrix, elements 12 to 14 become x, y and z.
    for (int row = 0; row < 3; ++row)
        m.m[12 + row] = mv.m[row] * x + mv.m[4 + row] * y + mv.m[8 + row] * z + mv.m[12 + row];
    // The model's x runs west, its y up and its z north.
    CMatrix4f axes = CMatrix4f::Identity();
    // Each line is one column, the scene direction of a model axis. The determinant is 1, so this
    // is a pure rotation and the winding of the faces is kept.
    axes.m[0] = -1, axes.m[1] = 0, axes.m[2] = 0;
    axes.m[4] = 0, axes.m[5] = 0, axes.m[6] = 1;
    axes.m[8] = 0, axes.m[9] = 1, axes.m[10] = 0;
    m = m * axes;
    // The factor is pi / 180, so 90 degrees become about 1.5708. As the turn comes after the axes
    // in the product, it goes around the model's own y, which is the vertical.
    m = m * CMatrix4f::RotationY(angleZ * 0.017453292519943295);
    glLoadMatrixf(m.m);
    // Scaling is last in the product and so first on the vertices: it works along the model's
    // axes, and scaleY stretches the height.
    glScaled(scaleX, scaleY, scaleZ);

    // The control may change any GL state while it renders; the attribute stack brings the
    // caller's state back. Matrix contents are not part of it, which is why mv is loaded again
    // afterwards.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    CGlEnableState::Restore();
    glEnable(GL_DEPTH_TEST);
    // The stencil is cleared before rendering and again after it, so marks pass neither into the
    // model nor out of it. glClearDepth only sets a value for later clears: the depth buffer keeps
    // the scene, and objects in front still hide the model.
    glClear(GL_STENCIL_BUFFER_BIT);
    glClearDepth(1.0);
    m_pControl->CallMethod(QZVRML_RENDER);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glPopAttrib();
    glLoadMatrixf(mv.m);

    // These are switched off whatever the caller had before, so code that needs lighting, blending
    // or textures after a model must enable them again.
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    for (int k = 0; k < 8; ++k) glDisable(GLenum(GL_LIGHT0 + k));
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_AUTO_NORMAL);
    glDisable(GL_NORMALIZE);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

void CVrmlModel::Resize(int, int)
{
    // The control has no window of its own: it draws into the viewer's.
}

// --- model cache ------------------------------------------------------------------------------

CVrmlModel* CVrmlModelCache::Acquire(CSorvexViewerCtrl* host, const char* path, const char* user)
{
    // Paths that differ only in letter case lead to the same model.
    const std::string key = Upper(path);
    auto it = m_models.find(key);
    if (it == m_models.end()) {
        auto model = std::make_unique<CVrmlModel>();
        // The installation message comes once per path, however often the
        // theme holding it is loaded again.
        if (m_failedPaths.count(key)) {
            // This model has no control and its Draw returns 0. RemoveAll does not forget failed
            // paths, so such a path is not tried again while the cache lives.
            model->m_pHost = host;
        } else if (!model->Load(host, path)) {
            m_failedPaths.insert(key);
        }
        // A model that failed is stored as well, so callers get a pointer in every case and their
        // uses are counted as usual.
        it = m_models.emplace(key, std::move(model)).first;
    }
    // One entry per call: a theme that uses a model five times stands here five times and has to
    // release it five times.
    m_users[key].push_back(user ? user : "");
    return it->second.get();
}

BOOL CVrmlModelCache::Release(const char* path)
{
    const std::string key = Upper(path);
    auto users = m_users.find(key);
    if (users == m_users.end() || m_models.find(key) == m_models.end()) return 0;
    // The last entry goes, whoever made it, as only the number of entries decides. After two
    // Acquire calls the first Release returns 0 and the second deletes the model and returns 1,
    // after which no pointer to it may be used.
    if (!users->second.empty()) users->second.pop_back();
    if (!users->second.empty()) return 0;
    m_users.erase(users);
    m_models.erase(key);
    return 1;
}

void CVrmlModelCache::RemoveAll()
{
    for (auto& [key, model] : m_models) model->Release();
    m_models.clear();
    m_users.clear();
}

int CVrmlModelCache::GetUserCount(const char* path) const
{
    auto it = m_users.find(Upper(path));
    return it == m_users.end() ? 0 : int(it->second.size());
}

// --- event object ---------------------------------------------------------------------------------

CVrmlObject::~CVrmlObject()
{
    m_pController = nullptr;
    if (m_pModel) m_pModel->Release();
}

BOOL CVrmlObject::Load(CSorvexViewerCtrl* host, CVrmlModelCache* cache, const char* path, const char* user,
                       CSceneExtents* scene)
{
    // An object that has its model is not loaded again and the arguments are ignored: a hidden one
    // is shown and gives 1, a visible one gives 0.
    if (m_pModel) {
        if (!m_bHidden) return 0;
        m_bHidden = 0;
        return 1;
    }
    m_pScene = scene;
    m_strName = path ? path : "";
    m_pModel = cache ? cache->Acquire(host, path, user) : nullptr;
    if (!m_pModel) {
        m_strName.Empty();
        return 0;
    }
    m_bHidden = 0;
    return 1;
}

BOOL CVrmlObject::SetPos(double x, double y, double z, double ax, double ay, double az, double sx, double sy,
                         double sz)
{
    // A hidden object takes no new position and keeps the one it had.
    if (!m_pModel || m_bHidden) return 0;
    const double v[9] = {x, y, z, ax, ay, az, sx, sy, sz};
    std::copy(v, v + 9, m_v);
    return 1;
}

BOOL CVrmlObject::GetPos(double* x, double* y, double* z, double* ax, double* ay, double* az, double* sx, double* sy,
                         double* sz) const
{
    if (!m_pModel || m_bHidden) return 0;
    double* out[9] = {x, y, z, ax, ay, az, sx, sy, sz};
    for (int k = 0; k < 9; ++k)
        if (out[k]) *out[k] = m_v[k];
    return 1;
}

BOOL CVrmlObject::GetExtents(double* x0, double* y0, double* z0, double* x1, double* y1, double* z1) const
{
    if (!m_pModel || !m_pScene) return 0;
    double* out[6] = {x0, y0, z0, x1, y1, z1};
    // This is the model's own box as the control gave it, neither moved to the object's position
    // nor scaled to its sizes.
    for (int k = 0; k < 6; ++k)
        if (out[k]) *out[k] = m_pModel->m_extents[k];
    return 1;
}

BOOL CVrmlObject::SetTimeController(IDispatch* controller, double* eventTime)
{
    if (!m_pModel) return 0;
    m_pController = controller;
    // The pointer is kept and UpdateFromTimeController both reads and writes through it, so the
    // variable must outlive its use here.
    m_pEventTime = eventTime;
    return 1;
}

BOOL CVrmlObject::UpdateFromTimeController()
{
    if (!m_pModel || m_bHidden || !m_pController) return 0;
    auto readBool = [&](DISPID id, bool* value) {
        COleVariant v;
        // A property that cannot be read or is not a boolean makes the caller give up the update
        // rather than assume a value.
        if (FAILED(m_pController->GetProperty(id, &v)) || v.vt != VT_BOOL) return false;
        *value = v.boolVal;
        return true;
    };
    bool noUpdate = true, ready = false;
    // Both properties are asked before the call below: the first must be false and the second
    // true, otherwise the object keeps its position.
    if (!readBool(25, &noUpdate) || noUpdate) return 0;
    if (!readBool(22, &ready) || !ready) return 0;
    COleVariant values[10];
    // The first argument carries the event time in and back out; the other nine receive position,
    // angles and sizes in the order of SetPos.
    values[0] = COleVariant(m_pEventTime ? *m_pEventTime : 0.0);
    for (int k = 1; k < 10; ++k) values[k] = COleVariant(0.0);
    std::vector<DispArg> args(10);
    for (int k = 0; k < 10; ++k) {
        args[size_t(k)].value.vt = VT_R8 | VT_BYREF;
        args[size_t(k)].byRef = &values[k];
    }
    COleVariant answer;
    if (FAILED(m_pController->CallMethod(40, args, &answer)) || answer.vt != VT_BOOL || !answer.boolVal) return 0;
    if (m_pEventTime && values[0].vt == VT_R8) *m_pEventTime = values[0].dblVal;
    double r[9];
    for (int k = 0; k < 9; ++k) {
        // The values are collected in r first, so one of a wrong type leaves the old position
        // whole instead of half replaced.
        if (values[k + 1].vt != VT_R8) return 0;
        r[k] = values[k + 1].dblVal;
    }
    return SetPos(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
}

BOOL CVrmlObject::Draw()
{
    if (!m_pModel || m_bHidden || !m_pScene) return 0;
    const double L = m_pScene->m_largestSize > 0.0 ? m_pScene->m_largestSize : 1.0;
    float p[3];
    ToScene(m_pScene, m_v, p);
    // The sizes are the world lengths the model's box is stretched to.
    double scale[3];
    for (int a = 0; a < 3; ++a) {
        const double extent = m_pModel->m_extents[3 + a] - m_pModel->m_extents[a];
        // With a model box 2 units wide, a wanted length of 10 and a largest size of 100 the
        // factor is 10 / (2 * 100) = 0.05; the model is then 0.1 scene units wide, which is 10 in
        // the world. A box without extent along an axis gets 0 instead of a division by zero.
        scale[a] = extent != 0.0 ? m_v[6 + a] / (extent * L) : 0.0;
    }
    return m_pModel->Draw(p[0], p[1], p[2], m_v[3], m_v[4], m_v[5], scale[0], scale[1], scale[2]);
}

// --- theme object ------------------------------------------------------------------------------------

CVrmlThemeObject::CVrmlThemeObject(CSceneExtents* scene, CVrmlModel* model, const char* path, long id,
                                   const double v[9], CIdentifyInfo* info, int key)
    : m_strPath(path ? path : ""), m_nId(id), m_pModel(model), m_pScene(scene)
{
    std::copy(v, v + 9, m_v);
    m_entry.m_info = info;
    m_entry.m_key = key;
}

BOOL CVrmlThemeObject::Draw(CIdentify* identify)
{
    if (!m_pModel) return 0;
    if (m_bHighlight) {
        // The sign flips on each Draw and a negative value skips the model, so it shows in every
        // second frame. At 0 it stays visible all the time. A skipped frame still returns 1 but
        // registers nothing for picking.
        if (m_nBlink > 0) m_nBlink = -1;
        else if (m_nBlink < 0) m_nBlink = 1;
        if (m_nBlink < 0) return 1;
    }
    if (identify) identify->RegisterObject(&m_entry);
    const double L = m_pScene && m_pScene->m_largestSize > 0.0 ? m_pScene->m_largestSize : 1.0;
    float p[3];
    ToScene(m_pScene, m_v, p);
    // Here the sizes are plain factors on the model's own units, unlike in CVrmlObject::Draw,
    // where they are lengths. Size 2 with a largest size of 100 gives 0.02, so a model 3 units
    // wide covers 6 in the world.
    return m_pModel->Draw(p[0], p[1], p[2], m_v[3], m_v[4], m_v[5], m_v[6] / L, m_v[7] / L, m_v[8] / L);
}

BOOL CVrmlThemeObject::Highlight(long id, BOOL on)
{
    // The mark is cleared before the identifier is compared, so highlighting one object takes it
    // from all those that do not match. A match returns 1 even when the mark is being switched
    // off.
    m_bHighlight = 0;
    if (id != m_nId) return 0;
    m_bHighlight = on;
    return 1;
}

// --- theme ------------------------------------------------------------------------------------------------

void CVrmlObjects::Empty()
{
    m_strName.Empty();
    m_objects.clear();
}

BOOL CVrmlObjects::LoadProgramTheme(CSorvexViewerCtrl* host, const char* theme, CSceneExtents* scene,
                                    CVrmlModelCache* cache)
{
    Empty();
    m_info.m_modelName.Empty();
    // The objects receive the address of m_info, so this container must stay in place as long as
    // they live.
    m_info.m_themeName = theme ? theme : "";
    m_info.m_type = 6;
    const std::filesystem::path file = VrmlProgramThemeFile();
    std::FILE* f = file.empty() ? nullptr : std::fopen(file.c_str(), "rt");
    if (!f) return 0;
    m_strName = theme ? theme : "";
    CString model;
    long id = 0;
    double v[9];
    while (ReadVrmlObjectRecord(f, model, &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8])) {
        const std::filesystem::path path = VrmlProgramModelFile(model);
        if (path.empty()) continue;  // a record whose model file is missing
        // Without a cache the object is still kept, but it has no model and its Draw returns 0.
        CVrmlModel* m = cache ? cache->Acquire(host, path.c_str(), m_strName) : nullptr;
        // The record's identifier serves twice, as the number Highlight looks for and as the key
        // for picking.
        m_objects.push_back(
            std::make_unique<CVrmlThemeObject>(scene, m, path.c_str(), id, v, &m_info, int(id)));
    }
    std::fclose(f);
    return m_objects.empty() ? 0 : 1;
}

BOOL CVrmlObjects::Draw(double, CIdentify* identify)
{
    GLint src = GL_ONE, dst = GL_ZERO;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    GLfloat colour[4] = {1, 1, 1, 1};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    // Each model leaves lighting, blending and texturing off. This outer push gives the caller's
    // other states back once all are drawn; blending and 2D texturing still end switched off, with
    // no texture bound.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    for (auto& object : m_objects) object->Draw(identify);
    glPopAttrib();
    glBlendFunc(GLenum(src), GLenum(dst));
    if (blend) glEnable(GL_BLEND);
    else glDisable(GL_BLEND);
    glColor4fv(colour);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return m_objects.empty() ? 0 : 1;
}

BOOL CVrmlObjects::Highlight(long id, BOOL on)
{
    BOOL any = 0;
    // The loop does not stop at the first match: several records may share an identifier, and the
    // others have to lose their mark.
    for (auto& object : m_objects)
        if (object->Highlight(id, on)) any = 1;
    return any;
}

BOOL CVrmlObjects::ReleaseModels(CVrmlModelCache* cache)
{
    if (!cache) return 0;
    BOOL any = 0;
    // One release per object matches the one Acquire made for it on loading, so this belongs once
    // to each load. The result tells whether at least one model was really deleted. The objects
    // still hold their pointers and must not draw afterwards.
    for (auto& object : m_objects)
        if (cache->Release(object->m_strPath)) any = 1;
    return any;
}

BOOL CVrmlObjects::RemoveThemeFiles(const char* folder, const char* theme)
{
    if (!folder || !theme) return 0;
    const std::filesystem::path file =
        std::filesystem::path(folder) / "VrmlObjects" / (std::string(theme) + ".vrt");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return 0;
    return std::filesystem::remove(file, ec) ? 1 : 0;
}

BOOL CVrmlObjects::Load(const char* model, const char* theme)
{
    m_info.m_modelName = model ? model : "";
    m_info.m_themeName = theme ? theme : "";
    m_info.m_type = 6;
    return 0;
}

// --- writer -------------------------------------------------------------------------------------------------

CVrmlObjectsWriter::~CVrmlObjectsWriter() { Close(); }

void CVrmlObjectsWriter::Close()
{
    // Create calls this on its way out too, since OpenThemeSource leaves a dataset behind even
    // when it fails.
    if (m_dataset) {
        if (m_dataset->IsOpen()) m_dataset->Close();
        delete m_dataset;
        m_dataset = nullptr;
    }
    m_nLevel = -1;
}

double CVrmlObjectsWriter::Value(int objectId, const CString& field) const
{
    // A field that was not named counts as 0, so optional columns need no test where the record is
    // written.
    if (field.IsEmpty()) return 0.0;
    return VariantToDouble(m_dataset->GetFieldValue(objectId, (const char*)field));
}

// Copies each point of the source into one record. The file is handed to SearchAll as user data,
// and Orbal_FeatureWorld gets it back for each feature and writes to it; the members set before
// the search tell it which fields, level and terrain to use.
BOOL CVrmlObjectsWriter::Create(const char* output, CTinMesh* terrain, COrbalDatasetInfo* source, MeshType level,
                                const char* modelField, const char* heightField, const char* angleXField,
                                const char* angleYField, const char* angleZField, const char* sizeXField,
                                const char* sizeYField, const char* sizeZField, const char* idField)
{
    Close();
    if (!output || !*output || !source) return FALSE;
    const std::filesystem::path target = vortana::ResolvePath(output);
    std::error_code ec;
    // Nothing is ever overwritten.
    if (std::filesystem::exists(target, ec)) return FALSE;
    if (!modelField || !*modelField) return FALSE;
    std::FILE* file = nullptr;
    try {
        // The source is opened and its fields are checked before the output is created, so a bad
        // source leaves no empty theme file behind.
        if (!OpenThemeSource(m_dataset, *source, FEATURE_POINT,
                             {modelField, heightField, angleXField, angleYField, angleZField, sizeXField, sizeYField,
                              sizeZField},
                             idField, m_idField)) {
            Close();
            return FALSE;
        }
        file = std::fopen(target.c_str(), "wt");
        if (!file) {
            Close();
            return FALSE;
        }
        const int shape = int(m_dataset->GetShapeType());
        m_pointZ = shape == SHP_POINT_Z || shape == SHP_POINT_ZM || shape == SHP_MULTIPOINT_Z ||
                   shape == SHP_MULTIPOINT_ZM;
        // Single points with a z of their own never ask the terrain. Multipoints keep it as a
        // fallback for features whose z array is empty.
        m_pTerrain = shape == SHP_POINT_Z || shape == SHP_POINT_ZM ? nullptr : terrain;
        const char* names[8] = {modelField, heightField, angleXField, angleYField,
                                angleZField, sizeXField, sizeYField, sizeZField};
        for (int k = 0; k < 8; ++k) m_fields[k] = names[k] ? names[k] : "";
        m_nLevel = int(level);
        m_dataset->SearchAll(this, ORX_RangeSearchMode(0), file);
        m_nLevel = -1;
        // Buffered data may fail to reach the disk only now, for example when it is full, so the
        // flush is checked before the file is closed.
        const bool ok = std::fflush(file) == 0;
        std::fclose(file);
        Close();
        return ok ? TRUE : FALSE;
    } catch (CAdoException& e) {
        // Reported as every database failure is (the log or a message).
        e.DumpError();
    } catch (...) {
    }
    if (file) std::fclose(file);
    Close();
    return FALSE;
}

int CVrmlObjectsWriter::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType, CArray<double>& X,
                                           CArray<double>& Y, CArray<double>&, CArray<double>& Z, CUIntArray&, int)
{
    auto* file = static_cast<std::FILE*>(user);
    if (!file || !m_dataset) return FALSE;
    if (X.GetSize() < 1 || Y.GetSize() < 1) return TRUE;  // a feature without points
    // Only the first point of a feature is used, so a multipoint also gives a single record.
    const double x = X[0], y = Y[0];
    double z = 0.0;
    // The height comes from the first source there is: the height field, the point's own z, the
    // terrain at the current level. With none of them, or where the terrain has no answer, it is
    // 0.
    if (!m_fields[1].IsEmpty()) {
        z = Value(objectId, m_fields[1]);
    } else if (m_pointZ && Z.GetSize() > 0) {
        z = Z[0];
    } else if (m_pTerrain) {
        if (!m_pTerrain->TinEvaluate(MeshType(m_nLevel), x, y, &z)) z = 0.0;
    }
    // Without an identifier field the dataset's own object number identifies the record.
    const long id = m_idField.IsEmpty() ? long(objectId)
                                        : VariantToLong(m_dataset->GetFieldValue(objectId, (const char*)m_idField));
    const CString model = VariantToString(m_dataset->GetFieldValue(objectId, (const char*)m_fields[0]));
    return WriteVrmlObjectRecord(file, model, id, x, y, z, Value(objectId, m_fields[2]), Value(objectId, m_fields[3]),
                                 Value(objectId, m_fields[4]), Value(objectId, m_fields[5]),
                                 Value(objectId, m_fields[6]), Value(objectId, m_fields[7]));
}
