// The project's graphics themes, event objects, points of interest and
// static lines: what the host adds through the viewer's dispatch interface,
// and their drawing passes.
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GlHeaders.h"
#include "OrbalDatasetInfo.h"
#include "scene/ModelTinMesh.h"
#include "scene/Project.h"
#include "scene/ProjectSettings.h"
#include "themes/FalseSolidGl.h"

namespace {

// The lookup key of a graphics theme: the query part is cut off and the rest upper-cased, so
// "Roads?x=1" and "ROADS" reach the same entry "ROADS". AddGraphics, RemoveGraphics, GetGraphics
// and GetGraphicsShow go through it, and must keep doing so, or a theme added under one spelling
// is not found under another. The event objects do not use it; their names are matched exactly as
// given.
std::string Key(const char* name)
{
    CString key = GetNameWithoutQuery(name);
    key.MakeUpper();
    return std::string(key);
}

// Theme names come from the host and become "<data>\Graphics\<NAME>.gra":
// a separator or ".." would reach outside the folder.
bool IsPlainThemeName(const std::string& name)
{
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// The light factor handed to the theme drawing. Without settings the scene light counts as 1.0,
// which gives 0.95.
double SceneLightOf(const CProjectSettings* settings)
{
    return (settings ? settings->m_EnvironmentSettings.m_dSceneLight : 1.0) * 0.95;
}

// Converts a world position to scene units: the extents' centre becomes the origin and the largest
// side has length 1. With centre 1000 and size 500, a coordinate of 1250 becomes 0.5. The
// subtraction is done in double before narrowing to float, so large world coordinates keep their
// detail. Missing or empty extents, or no position, give a default vector instead of a division by
// zero.
CVector3f ToScene(const CSceneExtents* ext, const double position[3])
{
    if (!ext || !(ext->m_largestSize > 0.0) || !position) return CVector3f();
    const double s = ext->m_largestSize;
    return CVector3f(float((position[0] - ext->m_centreX) / s), float((position[1] - ext->m_centreY) / s),
                     float((position[2] - ext->m_centreZ) / s));
}

}  // namespace

CString GetNameWithoutQuery(const char* name)
{
    const CString s(name ? name : "");
    // The search starts at the second character, so a question mark in first place belongs to the
    // name: "?a" stays whole and "?a?b" becomes "?a". A null name is treated as empty.
    const int q = s.Find('?', 1);
    return q > 0 ? s.Left(q) : s;
}

const CViewFrustum* ViewFrustumOfProject(const CProject* project) { return project ? project->m_pProjection : nullptr; }

// ---- graphics themes ------------------------------------------------------------

BOOL CProject::AddGraphics(const char* name)
{
    const std::string key = Key(name);
    // The check runs on the finished key, before the name reaches ReadThemeInfo or Load, which use
    // it to find the theme.
    if (!IsPlainThemeName(key)) return FALSE;
    const bool listed = m_GraphicsInfo.Exists(key.c_str()) != 0;
    if (listed && (m_GraphicsInfo.GetShow(key.c_str()) || m_Graphics.count(key))) return FALSE;
    if (!listed) m_GraphicsInfo.ReadThemeInfo(key.c_str(), CGraphics::kThemeGraphics);
    // After the test above, a loaded theme gets here only if it was not listed before. It is not
    // loaded twice; the answer is the show flag as it now stands.
    if (m_Graphics.count(key)) return m_GraphicsInfo.GetShow(key.c_str()) ? TRUE : FALSE;
    // The theme is held locally until Load succeeds, so a failed load destroys it and m_Graphics
    // never holds a half-loaded theme.
    auto theme = std::make_unique<CGraphics>(key.c_str(), CGraphics::kThemeGraphics);
    if (!theme->Load(this, m_pSceneExtents)) {
        // Hidden, so that the show flag tells the truth and a later call
        // loads it again.
        m_GraphicsInfo.SetShow(key.c_str(), 0);
        return FALSE;
    }
    m_Graphics[key] = std::move(theme);
    m_GraphicsInfo.SetShow(key.c_str(), 1);
    return TRUE;
}

BOOL CProject::RemoveGraphics(const char* name)
{
    const std::string key = Key(name);
    auto it = m_Graphics.find(key);
    if (it == m_Graphics.end()) return FALSE;
    // Erasing the entry destroys the theme, so pointers obtained from GetGraphics are invalid from
    // here on. The info entry is not removed, only marked hidden, which lets AddGraphics load the
    // theme again later.
    m_Graphics.erase(it);
    return m_GraphicsInfo.SetShow(key.c_str(), 0);
}

BOOL CProject::GetGraphicsShow(const char* name) const
{
    return m_GraphicsInfo.GetShow(Key(name).c_str()) ? TRUE : FALSE;
}

// The returned pointer is borrowed: the project keeps ownership, and RemoveGraphics or
// RemoveAllGraphics ends its life. Null means the theme is not loaded, even if it is listed.
CGraphics* CProject::GetGraphics(const char* name) const
{
    auto it = m_Graphics.find(Key(name));
    return it == m_Graphics.end() ? nullptr : it->second.get();
}

void CProject::RemoveAllGraphics()
{
    m_Graphics.clear();
    m_GraphicsInfo.RemoveAll();
    m_EventGraphics.clear();
    m_EventGraphicsInfo.RemoveAll();
}

// Draws the themes that belong to the main or to the extra frustum, as extraFrustum selects, and
// returns TRUE only if each of those draws succeeded. With no themes loaded the result is TRUE as
// well. When no settings are passed, the project's own supply the light.
BOOL CProject::DrawGraphics(CProjectSettings* settings, const double position[3], double pitch, double roll,
                            int extraFrustum, CIdentify* identify)
{
    const double light = SceneLightOf(settings ? settings : m_pSettings);
    const CVector3f p = ToScene(m_pSceneExtents, position);
    size_t count = 0;
    // Refilled on each call, so it holds the names of the last pass only, in the order they were
    // drawn.
    m_GraphicsDrawn.clear();
    ++m_nGraphicsPasses[extraFrustum ? 1 : 0];
    // Themes with m_drawOrder zero are drawn first, the others after them; within a pass the map's
    // key order applies. Each theme matches exactly one pass, so it is drawn or counted once.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& [name, theme] : m_Graphics) {
            if ((theme->m_drawOrder ? 1 : 0) != pass) continue;
            if ((theme->m_extraFrustum ? 1 : 0) == (extraFrustum ? 1 : 0)) {
                m_GraphicsDrawn.push_back(name);
                count += theme->Draw(p.x, p.y, p.z, pitch, roll, light, identify) ? 1 : 0;
            } else
                ++count;
        }
    return count == m_Graphics.size() ? TRUE : FALSE;
}

// ---- event objects -----------------------------------------------------------------

BOOL CProject::ShowEventObject(const char*) { return TRUE; }

// Takes ownership of the theme in every case: a rejected one (null, not of the event type, or with
// a name already present) is destroyed on return, so the caller must not keep a raw pointer to it
// after a FALSE.
BOOL CProject::AddEventGraphics(std::unique_ptr<CGraphics> theme)
{
    if (!theme || theme->GetType() != CGraphics::kThemeEvents) return FALSE;
    // The name is copied because the theme is moved into the map below and the key must not depend
    // on it.
    const std::string name(theme->GetName());
    if (m_EventGraphics.count(name)) return FALSE;
    if (!m_EventGraphicsInfo.Exists(name.c_str())) m_EventGraphicsInfo.ReadThemeInfo(name.c_str(), 9);
    m_EventGraphicsInfo.SetShow(name.c_str(), 1);
    m_EventGraphics[name] = std::move(theme);
    return TRUE;
}

// Loads a VRML model as an event object. The load comes before the info entry and the map are
// touched, so a failure leaves neither changed. The model cache is shared between the event
// objects.
BOOL CProject::AddEventVrml(const char* name, const char* modelPath)
{
    if (!name || !*name || m_VrmlEvents.count(name)) return FALSE;
    auto object = std::make_unique<CVrmlObject>();
    if (!object->Load(m_pControl, &m_VrmlModelCache, modelPath, name, m_pSceneExtents)) return FALSE;
    if (!m_VrmlEventsInfo.Exists(name)) m_VrmlEventsInfo.ReadThemeInfo(name, 9);
    m_VrmlEventsInfo.SetShow(name, 1);
    m_VrmlEvents[name] = std::move(object);
    return TRUE;
}

CVrmlObject* CProject::GetEventVrml(const char* name) const
{
    auto it = m_VrmlEvents.find(name ? name : "");
    return it == m_VrmlEvents.end() ? nullptr : it->second.get();
}

// The two kinds end differently: a graphics event is erased and must be added again to return,
// while a VRML object stays loaded and is only flagged hidden. The graphics map is searched first,
// so if one name is present in both maps only the graphics event is affected.
BOOL CProject::HideEventObject(const char* name)
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it != m_EventGraphics.end()) {
        m_EventGraphics.erase(it);
        return m_EventGraphicsInfo.SetShow(name, 0);
    }
    if (CVrmlObject* vrml = GetEventVrml(name)) {
        vrml->SetHidden(TRUE);
        return TRUE;
    }
    return FALSE;
}

// The show state is read from two places: the info list for graphics events, the object's own
// hidden flag for VRML, since HideEventObject changes only that flag.
BOOL CProject::GetEventObjectShow(const char* name) const
{
    if (name && m_EventGraphicsInfo.GetShow(name)) return TRUE;
    const CVrmlObject* vrml = GetEventVrml(name);
    return vrml && !vrml->IsHidden() ? TRUE : FALSE;
}

// Like the other calls that serve both kinds, this looks among the graphics events first and turns
// to the VRML objects only if the name is not there. An unknown or null name gives FALSE.
BOOL CProject::EventObjectSetPos(const char* name, double x, double y, double z, double ax, double ay, double az,
                                 double sx, double sy, double sz)
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it != m_EventGraphics.end()) return it->second->SetPos(x, y, z, ax, ay, az, sx, sy, sz);
    CVrmlObject* vrml = GetEventVrml(name);
    return vrml ? vrml->SetPos(x, y, z, ax, ay, az, sx, sy, sz) : FALSE;
}

BOOL CProject::EventObjectGetPos(const char* name, double* x, double* y, double* z, double* ax, double* ay,
                                 double* az, double* sx, double* sy, double* sz) const
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it != m_EventGraphics.end()) return it->second->GetPos(x, y, z, ax, ay, az, sx, sy, sz);
    const CVrmlObject* vrml = GetEventVrml(name);
    return vrml ? vrml->GetPos(x, y, z, ax, ay, az, sx, sy, sz) : FALSE;
}

// Graphics events need the scene extents passed in, while a VRML object received them when it was
// loaded.
BOOL CProject::EventObjectGetExtents(const char* name, double* x0, double* y0, double* z0, double* x1, double* y1,
                                     double* z1)
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it != m_EventGraphics.end()) return it->second->GetExtents(m_pSceneExtents, x0, y0, z0, x1, y1, z1);
    const CVrmlObject* vrml = GetEventVrml(name);
    return vrml ? vrml->GetExtents(x0, y0, z0, x1, y1, z1) : FALSE;
}

// Colour applies to graphics events only; the name of a VRML object gives FALSE here and in the
// matching getter.
BOOL CProject::EventObjectSetDefaultColor(const char* name, int r, int g, int b, int a)
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it == m_EventGraphics.end()) return FALSE;
    it->second->SetDefaultColor(r, g, b, a);
    return TRUE;
}

BOOL CProject::EventObjectGetDefaultColor(const char* name, int* r, int* g, int* b, int* a) const
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it == m_EventGraphics.end()) return FALSE;
    it->second->GetDefaultColor(r, g, b, a);
    return TRUE;
}

BOOL CProject::EventObjectSetTimeController(const char* name, IDispatch* controller, double* eventTime)
{
    auto it = m_EventGraphics.find(name ? name : "");
    if (it != m_EventGraphics.end()) {
        it->second->SetTimeController(controller, eventTime);
        return TRUE;
    }
    CVrmlObject* vrml = GetEventVrml(name);
    if (!vrml) return FALSE;
    vrml->SetTimeController(controller, eventTime);
    return TRUE;
}

// Lets the time controllers move the objects and tells the caller whether at least one moved. The
// loops do not stop at the first movement, because the remaining objects would then lag behind the
// controller's time.
BOOL CProject::UpdateEventObjects()
{
    BOOL moved = FALSE;
    for (auto& [name, object] : m_VrmlEvents)
        if (object->UpdateFromTimeController()) moved = TRUE;
    for (auto& [name, theme] : m_EventGraphics)
        if (m_EventGraphicsInfo.GetShow(name.c_str()) && theme->UpdateFromTimeController()) moved = TRUE;
    return moved;
}

// Draws the VRML objects first, then the graphics events from the stored theme camera, which is
// passed on without the conversion DrawGraphics applies to its position. Only the graphics events
// receive the picking object. FALSE means there was nothing of either kind.
BOOL CProject::DrawEventObjects(int, CIdentify* picking)
{
    for (auto& [name, object] : m_VrmlEvents) object->Draw();
    if (m_EventGraphics.empty()) return m_VrmlEvents.empty() ? FALSE : TRUE;
    const double light = SceneLightOf(m_pSettings);
    const CVector3f& c = m_ThemeCamera;
    for (auto& [name, theme] : m_EventGraphics)
        theme->Draw(c.x, c.y, c.z, m_dThemePitch, m_dThemeRoll, light, picking);
    return TRUE;
}

// ---- points of interest -----------------------------------------------------------

BOOL CProject::POIadd(int id, double x, double y, double z, double halfWidth, double height, const char* imagePath,
                      float repetitionsX, float repetitionsY, int r, int g, int b, int tolerance, int alpha)
{
    return m_PointsOfInterest.POIadd(id, x, y, z, halfWidth, height, imagePath, repetitionsX, repetitionsY, r, g, b,
                                     tolerance, alpha, this, m_pSceneExtents);
}

BOOL CProject::POIaddHBITMAP(int id, double x, double y, double z, double halfWidth, double height,
                             const VortanaBitmap* bitmap, float repetitionsX, float repetitionsY, int r, int g, int b,
                             int tolerance, int alpha)
{
    return m_PointsOfInterest.POIaddHBITMAP(id, x, y, z, halfWidth, height, bitmap, repetitionsX, repetitionsY, r, g,
                                            b, tolerance, alpha, this, m_pSceneExtents);
}

BOOL CProject::POIremove(int id) { return m_PointsOfInterest.POIremove(id); }

// ---- static lines -------------------------------------------------------------------

BOOL CProject::GraphicsCreateFalseSolid(const char* dataset, const char* theme, int faceCount, double radius,
                                        double height, const char* texturePath, int red, int green, int blue,
                                        int tolerance, const char* textureField, const char* radiusField,
                                        const char* heightField)
{
    if (m_Models.empty() || !dataset || !*dataset || !theme || !*theme) return FALSE;
    COrbalDatasetInfo info;
    if (!FileExists(dataset) || !info.Read(dataset)) return FALSE;
    // The generator writes into the folder as given; it must exist, as the
    // graphics themes are read from it.
    const std::string folder = (std::filesystem::path(std::string(m_strDataFolder)) / "Graphics").string();
    std::error_code ec;
    // The overload with an error code is used so that a failure here does not throw. A folder that
    // exists already is no error.
    std::filesystem::create_directories(folder, ec);
    // The mesh has no element, so both mesh types answer no height; the full
    // model's type is asked for.
    CModelTinMesh mesh;
    CGeometricAlgos generator;
    return generator.GraphicsCreateFalseSolid(mesh, MESH_TIN, folder.c_str(), info, theme, faceCount, radius, height,
                                              texturePath ? texturePath : "", static_cast<unsigned char>(red),
                                              static_cast<unsigned char>(green), static_cast<unsigned char>(blue),
                                              static_cast<unsigned char>(tolerance), textureField ? textureField : "",
                                              radiusField ? radiusField : "", heightField ? heightField : "")
               ? TRUE
               : FALSE;
}

double CProject::StaticLinesCreate(const char*, const char*, int, int, int, int, int, double, double) { return 0.0; }

BOOL CProject::StaticLinesRemove()
{
    m_Vectors.Remove();
    return TRUE;
}

// Stores a line in screen pixels only. Its place in the scene is worked out by BuildStaticLine in
// the next DrawStaticLines, when the depth buffer can be read. Without a colour the project's
// default line colour is used.
void CProject::AddStaticLine(const std::vector<std::pair<int, int>>& screenPoints, const unsigned char colour[4],
                             double offset)
{
    CStaticLine line;
    for (int k = 0; k < 4; ++k) line.m_colour[k] = colour ? colour[k] : m_StaticLineColour[k];
    line.m_offset = offset;
    line.m_screenPoints = screenPoints;
    line.m_rebuild = 1;
    m_StaticLines.push_back(std::move(line));
    // Both flags are needed: DrawStaticLines calls BuildStaticLine only if the project's flag is
    // set, and BuildStaticLine skips a line whose own flag is clear.
    m_bStaticLinesRebuild = 1;
    m_bStaticLinesShow = 1;
}

// Shifts a polyline sideways in the xy plane by d, to the right of its direction when d is
// positive, to the left when negative; z is kept. For the line (0,0) to (1,0) and d = 1 the result
// is (0,-1) to (1,-1). There is one output point for each input point, which BuildStaticLine
// relies on to pair both sides. Fewer than two points have no direction, and default points are
// returned.
std::vector<CVector3f> OffsetPolyline(const std::vector<CVector3f>& p, float d)
{
    const size_t m = p.size();
    std::vector<CVector3f> out(m);
    if (m < 2) return out;
    // The arguments go in as x, y, so the angle is measured clockwise from the y axis. That is why
    // the mitre below uses sin for x and cos for y, the reverse of the end points.
    auto bearing = [](double x, double y) { return std::atan2(x, y); };
    // The point beside Pi at distance d, square to the segment that comes in.
    auto perpendicular = [&](size_t from, size_t i) {
        const double alpha = std::atan2(double(p[i].y) - p[from].y, double(p[i].x) - p[from].x) + 1.570796;
        return CVector3f(float(p[i].x - d * std::cos(alpha)), float(p[i].y - d * std::sin(alpha)), p[i].z);
    };
    {
        const double alpha = std::atan2(double(p[1].y) - p[0].y, double(p[1].x) - p[0].x) + 1.570796;
        out[0] = CVector3f(float(p[0].x - d * std::cos(alpha)), float(p[0].y - d * std::sin(alpha)), p[0].z);
    }
    for (size_t i = 1; i + 1 < m; ++i) {
        // The angle at the point between the way on and the way back, brought into the range from
        // zero to a full turn. A straight line gives half a turn.
        double a = bearing(double(p[i + 1].x) - p[i].x, double(p[i + 1].y) - p[i].y) -
                   bearing(double(p[i - 1].x) - p[i].x, double(p[i - 1].y) - p[i].y);
        if (a < 0) a += double(6.283184f);
        const double s = std::sin(a / 2);
        // Where the line turns back on itself the mitre is infinite.
        if (std::fabs(s) < 1e-6) {
            out[i] = perpendicular(i - 1, i);
            continue;
        }
        // The mitre point lies on the bisector of the corner, at d / sin(a/2), so that both
        // neighbouring edges keep the distance d. For (0,0), (1,0), (1,1) and d = 1 the angle is
        // 90 degrees, r is 1.414, phi is 135 degrees, and the point becomes (2,-1).
        const double r = d / s;
        const double phi = a / 2 + bearing(double(p[i].x) - p[i - 1].x, double(p[i].y) - p[i - 1].y);
        out[i] = CVector3f(float(p[i].x + r * std::sin(phi)), float(p[i].y + r * std::cos(phi)), p[i].z);
    }
    {
        const size_t l = m - 1;
        // The angle is taken backwards, from the last point to the one before it, so the signs are
        // plus where the first point has minus; both ends therefore land on the same side.
        const double beta = std::atan2(double(p[l - 1].y) - p[l].y, double(p[l - 1].x) - p[l].x) + 1.570796;
        out[l] = CVector3f(float(p[l].x + d * std::cos(beta)), float(p[l].y + d * std::sin(beta)), p[l].z);
    }
    return out;
}

// Smooths the points with a cubic B-spline. The curve starts at the first point and ends at the
// last but only passes near the others. n points give 2n samples, so 7 become 14. Fewer than four
// cannot carry a cubic and are returned unchanged.
std::vector<CVector3f> ResampleBSpline(const std::vector<CVector3f>& control)
{
    const int n = int(control.size());
    std::vector<CVector3f> out;
    if (n < 4) return control;
    // Four equal knots at each end pin the curve to its end points. For n = 7 the knots are 0 0 0
    // 0 1 2 3 4 4 4 4, that is n + 4 values.
    std::vector<double> knots;
    for (int k = 0; k < 4; ++k) knots.push_back(0);
    for (int k = 1; k <= n - 4; ++k) knots.push_back(k);
    for (int k = 0; k < 4; ++k) knots.push_back(n - 3);
    // Cox-de Boor: basis of order k for control point i at t.
    std::vector<double> basis(size_t(n + 3));
    auto evaluate = [&](double t) {
        for (int i = 0; i < n + 3; ++i) basis[size_t(i)] = (knots[size_t(i)] <= t && t < knots[size_t(i) + 1]) ? 1 : 0;
        for (int k = 2; k <= 4; ++k)
            for (int i = 0; i + k <= n + 3; ++i) {
                double v = 0;
                const double d1 = knots[size_t(i + k - 1)] - knots[size_t(i)];
                const double d2 = knots[size_t(i + k)] - knots[size_t(i + 1)];
                // Repeated knots make the divisor zero; such a term counts as zero and must be
                // skipped.
                if (d1 != 0) v += (t - knots[size_t(i)]) / d1 * basis[size_t(i)];
                if (d2 != 0) v += (knots[size_t(i + k)] - t) / d2 * basis[size_t(i + 1)];
                basis[size_t(i)] = v;
            }
        double x = 0, y = 0, z = 0;
        for (int i = 0; i < n; ++i) {
            x += basis[size_t(i)] * control[size_t(i)].x;
            y += basis[size_t(i)] * control[size_t(i)].y;
            z += basis[size_t(i)] * control[size_t(i)].z;
        }
        return CVector3f(float(x), float(y), float(z));
    };
    // The parameter stops short of the end value n - 3: for n = 7 the last sample is at 12 * 4 /
    // 13 = 3.69. At 4 itself the half-open intervals would make each basis value zero and yield
    // the origin, so the last control point is appended directly.
    for (int k = 0; k <= 2 * n - 2; ++k) out.push_back(evaluate(double(k) * (n - 3) / (2.0 * n - 1)));
    out.push_back(control.back());
    return out;
}

// Turns the screen points of a line into a strip on the drawn surface. It reads the depth buffer
// and the current matrices, so the scene must be drawn already and its matrices still be set. TRUE
// means the line was processed, not that a strip came out of it.
BOOL CProject::BuildStaticLine(CStaticLine& line)
{
    if (line.m_screenPoints.size() < 2 || !line.m_rebuild) {
        line.m_rebuild = 0;
        return FALSE;
    }
    const std::vector<std::pair<int, int>> screen = line.m_screenPoints;
    GLdouble projection[16], modelview[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetIntegerv(GL_VIEWPORT, viewport);
    line.m_points.clear();
    line.m_strip.clear();
    const double l = m_pSceneExtents && m_pSceneExtents->m_largestSize > 0 ? m_pSceneExtents->m_largestSize : 1.0;
    const double c[3] = {m_pSceneExtents ? m_pSceneExtents->m_centreX : 0,
                         m_pSceneExtents ? m_pSceneExtents->m_centreY : 0,
                         m_pSceneExtents ? m_pSceneExtents->m_centreZ : 0};
    // Half the line's width in scene units, also used to lift it off the surface. An offset of 10
    // with a largest size of 5000 gives 0.001, hence a strip 10 world units wide, raised by 5.
    const double h = 0.5 * line.m_offset / l;
    for (const auto& [px, py] : screen) {
        GLfloat depth = 0;
        // Screen rows count from the top and GL rows from the bottom, so y is flipped: in a
        // viewport 600 high, row 100 is read at 500. The unprojection below must use the same
        // flipped value.
        glReadPixels(px, viewport[3] - py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        if (!(depth > -0.000001f && depth < 1.000001f)) continue;
        GLdouble x, y, z;
        if (!gluUnProject(px, viewport[3] - py, depth, modelview, projection, viewport, &x, &y, &z)) continue;
        if (!line.m_points.empty()) {
            const CVector3f& last = line.m_points.back();
            // Compared in float and with the lift added, exactly as the point was stored;
            // otherwise a repeat would not be recognised. Only immediate repeats are dropped, so a
            // line may return to an earlier spot.
            if (float(x) == last.x && float(y) == last.y && float(z + h) == last.z) continue;
        }
        // Back to world units, as m_Extent is given in them. Points outside the extent in x or y,
        // or exactly on its border, are dropped; z is not tested.
        const double wx = x * l + c[0], wy = y * l + c[1];
        if (wx > m_Extent[0] && wx < m_Extent[3] && wy > m_Extent[1] && wy < m_Extent[4])
            line.m_points.emplace_back(float(x), float(y), float(z + h));
    }
    // At least seven accepted points are needed; with fewer the strip stays empty and
    // DrawStaticLines draws nothing for the line.
    if (line.m_points.size() > 6) {
        const std::vector<CVector3f> samples = ResampleBSpline(line.m_points);
        const std::vector<CVector3f> left = OffsetPolyline(samples, float(-h));
        const std::vector<CVector3f> right = OffsetPolyline(samples, float(h));
        for (size_t k = 0; k < samples.size(); ++k) {
            // Left and right points alternate, as a triangle strip requires. Seven points give 14
            // samples and thus 28 vertices.
            line.m_strip.push_back(left[k]);
            line.m_strip.push_back(right[k]);
        }
    }
    line.m_rebuild = 0;
    return TRUE;
}

// Draws the lines and, on the first call after AddStaticLine, builds them beforehand. It belongs
// after the terrain in the frame, since building reads the depth that is there.
BOOL CProject::DrawStaticLines()
{
    if (!m_bStaticLinesShow) return FALSE;
    for (CStaticLine& line : m_StaticLines) {
        if (m_bStaticLinesRebuild) BuildStaticLine(line);
        if (line.m_screenPoints.size() >= 2 && line.m_strip.size() >= 2) {
            GLfloat width = 1, colour[4];
            glGetFloatv(GL_LINE_WIDTH, &width);
            glGetFloatv(GL_CURRENT_COLOR, colour);
            const GLboolean textured = glIsEnabled(GL_TEXTURE_2D);
            const GLboolean blend = glIsEnabled(GL_BLEND);
            glDisable(GL_TEXTURE_2D);
            // An opaque line leaves the caller's blending as it is; only a translucent one
            // switches it on.
            if (line.m_colour[3] != 255) {
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glEnable(GL_BLEND);
            }
            glColor4ubv(line.m_colour);
            // This format needs CVector3f to be three floats without padding. It also turns the
            // colour, normal and texture arrays off, so the colour set above applies to the whole
            // strip.
            glInterleavedArrays(GL_V3F, 0, line.m_strip.data());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(line.m_strip.size()));
            if (!blend) glDisable(GL_BLEND);
            if (textured) glEnable(GL_TEXTURE_2D);
            glColor4fv(colour);
            glLineWidth(width);
        }
        line.m_rebuild = 0;
    }
    // Cleared only after the loop, so that each line waiting for a rebuild gets its turn.
    m_bStaticLinesRebuild = 0;
    return TRUE;
}
