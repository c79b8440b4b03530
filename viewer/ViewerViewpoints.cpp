// Viewpoints and routes of the viewer control (viewpoint files, animated
// flights to a viewpoint, route files, route playback and its percent, the
// list of a project's viewpoints) and the identify and point-of-interest
// members.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>
#include <map>
#include <mutex>
#include <string>

#include "BitmapHandles.h"
#include "FileUtils.h"
#include "IniFile.h"
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

namespace {

// Dispatch numbers that RouteUnload and IdentifyTerrain pass to Admit for their own check of the
// project.
enum : DISPID { kRouteUnload = 79, kIdentifyTerrain = 125 };

// Appends a name line and a line of eight numbers parted by blanks. No line break follows the last
// number, so the caller puts one before the next record. Twenty significant digits are more than
// the 17 a double needs to be read back unchanged, and the longest such number fits the buffer
// easily.
void AppendRecord(std::string& out, const char* name, const double v[8])
{
    out += name;
    out += '\n';
    char buffer[64];
    for (int k = 0; k < 8; ++k) {
        std::snprintf(buffer, sizeof buffer, k ? " %.20G" : "%.20G", v[k]);
        out += buffer;
    }
}

}  // namespace

// Seconds an animated flight lasts, growing in steps so that long flights are much faster and not
// much longer. Each bound belongs to the next step: 9999 gives 3.0 and 10000 gives 3.25.
double CSorvexViewerCtrl::AnimationFlightTime(double distance)
{
    if (distance < 10000.0) return 3.0;
    if (distance < 25000.0) return 3.25;
    if (distance < 50000.0) return 3.5;
    if (distance < 100000.0) return 3.75;
    return 4.0;
}

BOOL CSorvexViewerCtrl::ViewpointSave(const CString& path)
{
    if (path.IsEmpty()) return FALSE;
    return m_scene.GetAirplane().ViewpointSave(path);
}

// Starts playback of the points the airplane already holds, for ViewpointLoad's animation and for
// RouteExecute. Both callers first save the speed in m_speedBeforeRoute and set the repetition
// mode. The events are attached before the airplane is set moving.
void CSorvexViewerCtrl::StartRoute()
{
    CAirplane& airplane = m_scene.GetAirplane();
    airplane.SetActiveEvents(&m_routeEvents);
    airplane.SetRouteMode(1);
    airplane.SetMoving(1);
    m_routeStarted = true;
    const double length = airplane.GetLength();
    // The length is captured by value, and the listeners hear of the start when route mode and
    // movement are already on.
    m_events.Fire([length](IVortana3DViewerEvents* s) { s->RouteStarted(length); });
}

// Goes to a viewpoint at once or in an animated flight. An empty path or a missing file is not a
// failure: it means the scene's default viewpoint. m_zenithSuspended records whether the view is
// the default one, and the animation picks its kind of flight by it.
BOOL CSorvexViewerCtrl::ViewpointLoad(const CString& path, BOOL animate)
{
    CAirplane& airplane = m_scene.GetAirplane();
    CString folder, title, extension;
    SplitPath(path, &folder, &title, &extension);
    const bool exists = !path.IsEmpty() && FileExists(path);
    // The comparison ignores case, so R3D counts too. A route file that does not exist falls
    // through to the default viewpoint like any other missing path.
    if (exists && extension.CompareNoCase("r3d") == 0) return LoadRouteFile(path);

    ResetFlySpeedMeasure();
    if (airplane.GetPointCount() > 0) airplane.DetachProject();

    if (!animate) {
        // A route under way is switched off and its points are dropped before the new position is
        // set.
        if (airplane.IsExecutingRoute()) airplane.SetRouteMode(0);
        if (airplane.GetPointCount() > 0) airplane.RouteUnload();
        if (exists) {
            m_zenithSuspended = false;
            return airplane.ViewpointLoad(ReplaceFileExtension(path, ".v3d"));
        }
        airplane.SetMoving(0);
        m_zenithSuspended = true;
        const CViewpoint v = m_scene.GetDefaultViewpoint();
        // SetFlightAttitude takes roll before pitch, while GetAngles, ReadViewpoint and
        // CreateAnimation take pitch before roll. Swapping them compiles without complaint.
        SetFlightAttitude(v.x, v.y, v.z, v.yaw, v.roll, v.pitch, v.cameraV, v.cameraH);
        return TRUE;
    }

    double x0, y0, z0, yaw0, pitch0, roll0, v0, h0;
    airplane.GetPosition(x0, y0, z0);
    airplane.GetAngles(yaw0, pitch0, roll0);
    airplane.GetCamera().GetAngles(v0, h0);
    CViewpoint target;
    bool toDefault = false;
    if (exists) {
        // A viewpoint whose values do not all read would fly to undefined
        // values: the load fails, as the instant load does.
        if (!CAirplane::ReadViewpoint(path, target.x, target.y, target.z, target.yaw, target.pitch, target.roll,
                                      target.cameraV, target.cameraH))
            return FALSE;
    } else {
        target = m_scene.GetDefaultViewpoint();
        toDefault = true;
    }
    const double dx = target.x - x0, dy = target.y - y0, dz = target.z - z0;
    // Height counts in the distance when the flight enters or leaves the default view. With
    // differences of 300, 400 and 1200 such a flight measures 1300, and one between two ordinary
    // viewpoints 500.
    const bool horizontal = !toDefault && !m_zenithSuspended;
    const double d = horizontal ? std::sqrt(dx * dx + dy * dy) : std::sqrt(dx * dx + dy * dy + dz * dz);
    // TRUE only for a flight from the default view to a viewpoint file; a flight to the default
    // view is marked by toDefault instead, so the two are never set together.
    const BOOL vertical = !toDefault && m_zenithSuspended ? TRUE : FALSE;
    // Too short a way is not animated. Between ordinary viewpoints this includes a pure change of
    // height, whose horizontal distance is 0. The negated test also turns away NaN.
    if (!(d > 1.0)) return FALSE;

    const double t = AnimationFlightTime(d);
    // With distances in metres this is km/h: 20000 m take 3.25 s, which makes 20 km / (3.25 /
    // 3600) h, or about 22154 km/h.
    const double speed = (d * 0.001) / (t * (1.0 / 3600.0));
    // Two elevenths of the distance: about 3636 for a flight of 20000.
    const double lift = d * 0.18181818181818182;
    airplane.SetSpeedFactor(1.0);
    if (!airplane.CreateAnimation(x0, y0, z0, yaw0, pitch0, roll0, v0, h0, target.x, target.y, target.z, target.yaw,
                                  target.pitch, target.roll, target.cameraV, target.cameraH, speed, lift,
                                  toDefault ? TRUE : FALSE, vertical, 2, &m_scene.GetProject()))
        return FALSE;
    m_speedBeforeRoute = airplane.GetSpeedValue();
    airplane.SetRepetitionMode(0);
    StartRoute();
    // Set only once the flight has started, so that the failed returns above leave the flag true
    // to the view still shown.
    m_zenithSuspended = toDefault;
    return TRUE;
}

// Reads the parameters of a route from the file's ROUTE section and passes them to RouteLoad. A
// missing key takes the fallback text beside it; text that is no number becomes 0 through atol and
// atof.
BOOL CSorvexViewerCtrl::LoadRouteFile(const CString& path)
{
    auto text = [&](const char* key, const char* fallback) {
        CString v;
        ReadIniString("ROUTE", key, fallback, v, path);
        return v;
    };
    auto integer = [&](const char* key, const char* fallback) { return std::atol(text(key, fallback).c_str()); };
    auto real = [&](const char* key, const char* fallback) { return std::atof(text(key, fallback).c_str()); };

    CString dataset = text("OrsDatasetPath", "");
    // A dataset that is not at its stored path is looked for beside the route file under its own
    // name: for C:\tours\a.r3d and D:\data\way.shp that is C:\tours\way.shp.
    if (!FileExists(dataset)) {
        CString folder, title, extension, dsFolder, dsTitle, dsExtension;
        SplitPath(path, &folder, &title, &extension);
        SplitPath(dataset, &dsFolder, &dsTitle, &dsExtension);
        dataset = folder + "\\" + dsTitle + "." + dsExtension;
    }
    const BOOL ok = RouteLoad(dataset, text("ModelName", ""), integer("ElevationMode", "0"),
                              real("ElevationValue", "1000"), text("ElevationAttribute", ""),
                              integer("ElevationType", "1"), integer("SpeedMode", "0"), real("SpeedValue", "200"),
                              text("SpeedAttribute", ""), integer("CameraVMode", "0"), real("CameraVValue", "-20.0"),
                              text("CameraVAttribute", ""), integer("CameraHMode", "0"), real("CameraHValue", "0"),
                              text("CameraHAttribute", ""), integer("PitchMode", "0"), real("PitchValue", "0"),
                              text("PitchAttribute", ""), integer("RollMode", "0"), real("RollValue", "5"),
                              text("RollAttribute", ""), text("EventAttributeList", ""));
    if (ok) SetFocus();
    return ok;
}

// Stored routes are not loaded by the viewer: the call is kept with its
// parameters and answers FALSE.
BOOL CSorvexViewerCtrl::RouteLoad(const CString&, const CString&, long, double, const CString&, long, long, double,
                                  const CString&, long, double, const CString&, long, double, const CString&, long,
                                  double, const CString&, long, double, const CString&, const CString&)
{
    viewer_dispatch::Trace("SorvexViewerCtrl", "RouteLoad(...)");
    return FALSE;
}

BOOL CSorvexViewerCtrl::RouteUnload()
{
    // The events and the speed measure are cleared before the checks, so this happens even when
    // the call then answers FALSE for want of a project or of route points.
    m_routeEvents.RemoveAll();
    ResetFlySpeedMeasure();
    if (!Admit(kRouteUnload, false, viewer_dispatch::kProject)) return FALSE;
    CAirplane& airplane = m_scene.GetAirplane();
    if (airplane.GetPointCount() == 0) return FALSE;
    StopSound();
    airplane.RouteUnload();
    airplane.SetRouteMode(0);
    airplane.SetMoving(0);
    return TRUE;
}

BOOL CSorvexViewerCtrl::RouteExecute(long repetitionMode)
{
    CAirplane& airplane = m_scene.GetAirplane();
    if (airplane.GetPointCount() == 0) return FALSE;
    m_speedBeforeRoute = airplane.GetSpeedValue();
    // The project's cyclic setting overrules the caller: when it is on, the mode is 1 whatever was
    // asked for.
    airplane.SetRepetitionMode(m_scene.GetSettings().m_bAutoCyclicRoute ? 1 : static_cast<int>(repetitionMode));
    StartRoute();
    return TRUE;
}

double CSorvexViewerCtrl::GetRoutePercent()
{
    // Without a project or route points the get answers 0.0, and the put below is ignored.
    if (!m_scene.IsLoaded() || m_scene.GetAirplane().GetPointCount() == 0) return 0.0;
    return m_scene.GetAirplane().GetRoutePercent();
}

void CSorvexViewerCtrl::SetRoutePercent(double value)
{
    if (!m_scene.IsLoaded() || m_scene.GetAirplane().GetPointCount() == 0) return;
    m_scene.GetAirplane().SetRoutePercent(value);
}

// Lists the viewpoints as text: a line with the count, then two lines for each, its name and its
// eight values. The project's own start position comes first as "Initial", then the viewpoint
// files that can be read. The count is known only at the end, so the records are gathered first
// and the head is put before them.
CString CSorvexViewerCtrl::GetViewPointsInfo()
{
    const CString project = m_scene.GetProjectFilePath();
    CString folder, title, extension;
    SplitPath(project, &folder, &title, &extension);
    // Viewpoint files live in a folder named after the project file: city in /maps gives
    // /maps/city/ViewPoints.
    const CString viewpoints = folder + "/" + title + "/ViewPoints";

    std::string records;
    long count = 0;
    CIniFile ini;
    if (!project.IsEmpty() && ini.Open(project)) {
        double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const bool position = ini.ReadDouble("FLY", "AirplanePositionX", v[0]) &&
                              ini.ReadDouble("FLY", "AirplanePositionY", v[1]) &&
                              ini.ReadDouble("FLY", "AirplanePositionZ", v[2]);
        // The position is taken whole or not at all: if one coordinate is missing, all three are
        // replaced by the centre of the scene's extents, even those already read.
        if (!position) {
            const CSceneExtents& e = m_scene.GetExtents();
            v[0] = (e.m_minX + e.m_maxX) / 2.0;
            v[1] = (e.m_minY + e.m_maxY) / 2.0;
            v[2] = (e.m_minZ + e.m_maxZ) / 2.0;
        }
        // Record order: yaw, roll, pitch, camera V, camera H.
        const char* keys[5] = {"AirplaneYaw", "AirplaneRoll", "AirplanePitch", "CameraV", "CameraH"};
        // Unlike the position, each angle falls back to 0 on its own.
        for (int k = 0; k < 5; ++k)
            if (!ini.ReadDouble("FLY", keys[k], v[3 + k])) v[3 + k] = 0.0;
        AppendRecord(records, "Initial", v);
        ++count;
    }
    CStringArray files;
    ListFilesRecursive(viewpoints, "*.v3d", &files);
    for (int i = 0; i < files.GetSize(); ++i) {
        double x, y, z, yaw, pitch, roll, cv, ch;
        // A file that does not read completely is left out of both the list and the count.
        if (!CAirplane::ReadViewpoint(files.GetAt(i), x, y, z, yaw, pitch, roll, cv, ch)) continue;
        const double v[8] = {x, y, z, yaw, roll, pitch, cv, ch};
        CString name;
        SplitPath(files.GetAt(i), nullptr, &name, nullptr);
        // Every record after the first starts on a new line; without the
        // project's own record the first file record does too.
        records += '\n';
        AppendRecord(records, name, v);
        ++count;
    }
    char head[32];
    std::snprintf(head, sizeof head, "%ld\n", count);
    return CString((std::string(head) + records).c_str());
}

// --- identify and points of interest -----------------------------------------------------

double CSorvexViewerCtrl::PickPrecision() { return m_scene.GetProject().GetIdentifyTolerance(); }

// Identifies what lies under a click in a picture of the given size, seen from the given attitude.
// The viewport is switched to that size for the pick and put back to the client size at the end;
// the attitude is not put back here.
CString CSorvexViewerCtrl::DoIdentify(long width, long height, long xClick, long yClick, double x, double y,
                                      double z, double heading, double roll, double pitch, double camV, double camH)
{
    // The viewport is set either way, but ReleaseTarget may only follow a MakeTargetCurrent that
    // succeeded.
    if (MakeTargetCurrent()) {
        m_scene.SetViewport(static_cast<int>(width), static_cast<int>(height));
        ReleaseTarget();
    } else {
        m_scene.SetViewport(static_cast<int>(width), static_cast<int>(height));
    }
    SetFlightAttitude(x, y, z, heading, roll, pitch, camV, camH);
    const double precision = PickPrecision();
    CString modelName, themeName, textKey;
    int themeType = 0, key = 0;
    double wx = 0, wy = 0, wz = 0;
    int answer = 0;
    // An installed hook answers in place of the project and needs no current target. With neither
    // hook nor target the answer stays 0 and the text empty.
    if (m_identifyHook) {
        answer = m_identifyHook(static_cast<int>(xClick), static_cast<int>(yClick), modelName, themeName, themeType,
                                key, wx, wy, wz, textKey);
    } else if (MakeTargetCurrent()) {
        answer = m_scene.GetProject().DoIdentify(&m_scene.GetSettings(), static_cast<int>(xClick),
                                                 static_cast<int>(yClick), nullptr, 1, modelName, themeName,
                                                 themeType, key, precision, wx, wy, wz, textKey);
        ReleaseTarget();
    }
    std::string text;
    char number[64];
    // Answer 2 brings a numeric key and 3 a text key; any other gives an empty string. The lines
    // are model, theme, type and key, with no break after the key, as in "terrain\nroads\n1\n42".
    if (answer == 2 || answer == 3) {
        text = std::string(modelName.c_str()) + "\n" + themeName.c_str() + "\n";
        std::snprintf(number, sizeof number, "%ld\n", static_cast<long>(themeType));
        text += number;
        if (answer == 2) {
            std::snprintf(number, sizeof number, "%ld", static_cast<long>(key));
            text += number;
        } else {
            text += textKey.c_str();
        }
    }
    const int w = m_host ? m_host->ClientWidth() : 0, h = m_host ? m_host->ClientHeight() : 0;
    const bool current = MakeTargetCurrent();
    m_scene.SetViewport(w, h);
    if (current) ReleaseTarget();
    return CString(text.c_str());
}

BOOL CSorvexViewerCtrl::IdentifyTerrain(long px, long py, double* x, double* y, double* z)
{
    *x = *y = *z = 0.0;
    // The outputs are already zero here, so a refused call leaves no stale coordinates with the
    // caller.
    if (!Admit(kIdentifyTerrain, false, viewer_dispatch::kProject)) return FALSE;
    const double precision = PickPrecision();
    CString model;
    double wx = 0, wy = 0, wz = 0;
    BOOL hit = FALSE;
    if (MakeTargetCurrent()) {
        // Only an answer of exactly 1 is a hit. The pick writes to local variables, so whatever a
        // miss leaves in them does not reach the caller.
        hit = m_scene.GetProject().IdentifyTerrain(&m_scene.GetSettings(), static_cast<int>(px), static_cast<int>(py),
                                                   nullptr, model, precision, wx, wy, wz) == 1;
        ReleaseTarget();
    }
    if (hit) {
        *x = wx;
        *y = wy;
        *z = wz;
    }
    // While the timer is not running, a repaint has to be asked for.
    if (!m_timerRunning && m_host) m_host->Invalidate(false);
    return hit;
}

BOOL CSorvexViewerCtrl::POIadd(long id, double x, double y, double z, double width, double height,
                               const CString& imagePath, short rT, short gT, short bT, short alpha)
{
    // Between a pointer identify and the end of its press the point would
    // land where the user clicked to identify: it waits for the release
    // (a measuring vertex comes 150 ms after the identify, often while the
    // button is still down; dropping it would lose the user's point). The
    // caller may remove its picture right after the call: a copy waits.
    if (m_identifyDone) {
        // extension() keeps its dot, which the + 1 skips: ".png" gives "png", while no extension
        // or a lone dot gives "bmp".
        const std::string extension = std::filesystem::path(imagePath.c_str()).extension().string();
        const CString copy =
            GetTemporaryFileNameWithExtension("poi", extension.size() > 1 ? extension.c_str() + 1 : "bmp");
        std::error_code ec;
        if (copy.IsEmpty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        else std::filesystem::copy_file(imagePath.c_str(), copy.c_str(),
                                        std::filesystem::copy_options::overwrite_existing, ec);
        // If the copy fails, the caller's own path is used later. `own` is then false, so that the
        // caller's file is not deleted after the point is added.
        const CString path = ec ? imagePath : copy;
        const bool own = !ec;
        // Everything is captured by value, since the arguments are gone when this runs.
        // AddHeldBackPois calls it only with m_identifyDone cleared, so the inner POIadd goes
        // straight to the project and does not queue again.
        m_heldBackPois.push_back({id, [=, this] {
            POIadd(id, x, y, z, width, height, path, rT, gT, bT, alpha);
            std::error_code gone;
            if (own) std::filesystem::remove(path.c_str(), gone);
        }});
        // TRUE means that the point waits; the result of adding it later is not reported.
        return TRUE;
    }
    const bool current = MakeTargetCurrent();
    // The project gets half the width but the full height: 10 by 6 arrives as 5 and 6.
    const BOOL ok = m_scene.GetProject().POIadd(static_cast<int>(id), x, y, z, width / 2.0, height, imagePath, 1.0f,
                                                1.0f, rT, gT, bT, 0, alpha);
    if (current) ReleaseTarget();
    return ok;
}

BOOL CSorvexViewerCtrl::POIaddHBITMAP(long id, double x, double y, double z, double width, double height, long bitmap,
                                      short rT, short gT, short bT, short alpha)
{
    const VortanaBitmap* picture = BitmapFromHandle(bitmap);
    if (m_identifyDone) {
        // Held back until the press ends, as POIadd's pictures; the bitmap
        // is the caller's, so its pixels are copied now.
        if (!picture || !picture->bits || picture->height <= 0 || picture->stride <= 0) return FALSE;
        // Copies stride times height bytes, the rows with their padding. The shared pointer keeps
        // them alive as long as the waiting entry, also if that is copied.
        auto pixels = std::make_shared<std::vector<unsigned char>>(
            picture->bits, picture->bits + size_t(picture->stride) * size_t(picture->height));
        const VortanaBitmap shape = *picture;
        m_heldBackPois.push_back({id, [=, this] {
            // The stored shape still points at the caller's pixels, so bits is turned to the
            // copied ones before use.
            VortanaBitmap copy = shape;
            copy.bits = pixels->data();
            const bool current = MakeTargetCurrent();
            m_scene.GetProject().POIaddHBITMAP(static_cast<int>(id), x, y, z, width / 2.0, height, &copy, 1.0f, 1.0f,
                                               rT, gT, bT, 0, alpha);
            if (current) ReleaseTarget();
        }});
        return TRUE;
    }
    const bool current = MakeTargetCurrent();
    const BOOL ok = m_scene.GetProject().POIaddHBITMAP(static_cast<int>(id), x, y, z, width / 2.0, height, picture,
                                                       1.0f, 1.0f, rT, gT, bT, 0, alpha);
    if (current) ReleaseTarget();
    return ok;
}

BOOL CSorvexViewerCtrl::POIremove(long id)
{
    // A point still waiting for its press to end goes as well.
    BOOL waiting = FALSE;
    for (auto it = m_heldBackPois.begin(); it != m_heldBackPois.end();) {
        if (it->first == id) {
            it = m_heldBackPois.erase(it);
            waiting = TRUE;
        } else {
            ++it;
        }
    }
    // The project is asked first on purpose: with `waiting` in front, the || would skip the call,
    // and a point of the same number already in the project would stay.
    return m_scene.GetProject().POIremove(static_cast<int>(id)) || waiting;
}

// Adds the waiting points in the order they came. m_identifyDone must be cleared before the call,
// or they go on waiting.
void CSorvexViewerCtrl::AddHeldBackPois()
{
    if (m_identifyDone || m_heldBackPois.empty()) return;
    // The list is moved out before the loop, so an add that changes m_heldBackPois can't disturb
    // the iteration. clear() gives the moved-from list a definite empty state.
    auto waiting = std::move(m_heldBackPois);
    m_heldBackPois.clear();
    for (auto& [id, add] : waiting) add();
    if (!m_timerRunning && m_host) m_host->Invalidate(false);
}

// --- bitmap handles -----------------------------------------------------------------------
// The process's one table, so that a host module's handles reach this one.

long CSorvexViewerCtrl::RegisterBitmapHandle(const VortanaBitmap* bitmap)
{
    return vortana::com::RegisterBitmapHandle(bitmap);
}

void CSorvexViewerCtrl::ReleaseBitmapHandle(long handle) { vortana::com::ReleaseBitmapHandle(handle); }

const VortanaBitmap* CSorvexViewerCtrl::BitmapFromHandle(long handle)
{
    return vortana::com::BitmapFromHandle(handle);
}

void CSorvexViewerCtrl::StopSound() { routesound::Stop(); }
