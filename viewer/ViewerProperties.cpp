// Properties of the viewer control's automation interface. The invoke layer
// has checked the project and the view mode where the row asks for it and
// sets the project-modified mark of the rows that carry it.
#include <cmath>

#include "Errors.h"
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

namespace {

// Value of m_interactionStatus under which the two sun properties below act as commands on the
// freehand lines.
constexpr int kFreehandStatus = 7;

}  // namespace

long CSorvexViewerCtrl::GetProjectModelNumber() { return m_scene.GetProject().GetModelCount(); }

CString CSorvexViewerCtrl::GetSkyImage() { return m_scene.GetSettings().m_EnvironmentSettings.GetSkyImage(); }
void CSorvexViewerCtrl::SetSkyImage(const CString& path) { m_scene.GetSettings().m_EnvironmentSettings.SetSkyImage(path); }
CString CSorvexViewerCtrl::GetMoonImage() { return m_scene.GetSettings().m_EnvironmentSettings.GetMoonImage(); }
void CSorvexViewerCtrl::SetMoonImage(const CString& path)
{
    m_scene.GetSettings().m_EnvironmentSettings.SetMoonImage(path);
}

// In freehand drawing the get is the "delete every line" command.
double CSorvexViewerCtrl::GetSunAzimuth()
{
    // In this status the answer is 0.0 and not the azimuth, with or without a loaded project.
    // m_drawingFreehand is cleared together with the list, so no line counts as still being drawn
    // once the lines are gone.
    if (m_interactionStatus == kFreehandStatus) {
        if (m_scene.IsLoaded()) {
            m_scene.m_FreehandLines.clear();
            m_drawingFreehand = false;
        }
        return 0.0;
    }
    return m_scene.GetSettings().m_EnvironmentSettings.m_dSunAzimuth;
}

void CSorvexViewerCtrl::SetSunAzimuth(double v) { m_scene.GetSettings().m_EnvironmentSettings.SetSunAzimuth(v); }

// In freehand drawing the get deletes the last line and the put sets the
// width of new lines.
double CSorvexViewerCtrl::GetSunElevation()
{
    if (m_interactionStatus == kFreehandStatus) {
        if (m_scene.IsLoaded()) {
            // pop_back on an empty container is undefined, so a get with no lines left only ends
            // the drawing.
            if (!m_scene.m_FreehandLines.empty()) m_scene.m_FreehandLines.pop_back();
            m_drawingFreehand = false;
        }
        return 0.0;
    }
    return m_scene.GetSettings().m_EnvironmentSettings.m_dSunElevation;
}

void CSorvexViewerCtrl::SetSunElevation(double v)
{
    // A width of zero, a negative one or NaN fails the test and leaves the old width in force. The
    // return comes before the sun settings, so the elevation is never touched in freehand drawing.
    if (m_interactionStatus == kFreehandStatus) {
        if (m_scene.IsLoaded() && v > 0.0) m_scene.m_dFreehandWidth = v;
        return;
    }
    m_scene.GetSettings().m_EnvironmentSettings.SetSunElevation(v);
    // Set after the freehand return, so a put that only changes the line width leaves the mark
    // alone.
    m_projectModified = true;
}

long CSorvexViewerCtrl::GetFlyMode()
{
    // Without a loaded project the answer is -1, not whatever mode the settings hold.
    if (!m_scene.IsLoaded()) return -1;
    return m_scene.GetSettings().m_FlySettings.m_nMode;
}

void CSorvexViewerCtrl::SetFlyMode(long mode)
{
    // The joystick is set up while m_nMode still holds the previous mode.
    if (mode == CFlySettings::MODE_JOYSTICK) SetupJoystick(FALSE);
    m_scene.GetSettings().m_FlySettings.m_nMode = static_cast<int>(mode);
}

// The value runs against the name: TRUE means that the airplane is moving, FALSE that it stands.
// The put takes it in the same sense.
BOOL CSorvexViewerCtrl::GetFlyPause() { return m_scene.GetAirplane().IsMoving(); }

void CSorvexViewerCtrl::SetFlyPause(BOOL moving)
{
    SetBaseModifiedFlag(true);
    m_scene.GetAirplane().SetMoving(moving);
}

double CSorvexViewerCtrl::GetFlyAirplaneSpeed() { return m_scene.GetAirplane().GetSpeed(); }
void CSorvexViewerCtrl::SetFlyAirplaneSpeed(double speed) { m_scene.GetAirplane().SetSpeed(speed, 1); }

// Reads the horizontal flag alone; the put writes the vertical and the horizontal flag alike, so
// after a put the one stands for both.
BOOL CSorvexViewerCtrl::GetFlyKeyboardEnableCameraRotate()
{
    return m_scene.GetSettings().m_FlySettings.m_bKeyboardEnableCameraRotateH;
}

void CSorvexViewerCtrl::SetFlyKeyboardEnableCameraRotate(BOOL on)
{
    CFlySettings& fly = m_scene.GetSettings().m_FlySettings;
    fly.m_bKeyboardEnableCameraRotateV = on ? 1 : 0;
    fly.m_bKeyboardEnableCameraRotateH = on ? 1 : 0;
}

double CSorvexViewerCtrl::GetFlyAirplaneElevation()
{
    double x, y, z;
    m_scene.GetAirplane().GetPosition(x, y, z);
    return z;
}

// Changes the height alone: x and y are read first and handed back unchanged, because the airplane
// takes its position as a whole.
void CSorvexViewerCtrl::SetFlyAirplaneElevation(double z)
{
    CAirplane& airplane = m_scene.GetAirplane();
    double x, y, z0;
    airplane.GetPosition(x, y, z0);
    // Heights below the zero level are raised to it: -50 becomes 0, and so does NaN, which fails
    // the comparison.
    airplane.SetPosition(x, y, z > 0.0 ? z : 0.0, 1);
    double x1, y1, z1;
    // The position is read back, so that the test below compares the height the airplane really
    // holds with the earlier one. A put that leaves the height as it was, such as -50 at height 0,
    // keeps the zenith limit suspended.
    airplane.GetPosition(x1, y1, z1);
    // A height set by the host ends the default view's lifted zenith limit.
    if (m_zenithSuspended && m_maxZenithAngle != -90.0 && !airplane.IsExecutingRoute() &&
        std::fabs(z1 - z0) > 1e-10) {
        m_zenithSuspended = false;
        FlyResetCamera();
        FlyResetAirplaneAngles();
    }
}

double CSorvexViewerCtrl::GetFlyCameraVAngle()
{
    double v, h;
    m_scene.GetAirplane().GetCamera().GetAngles(v, h);
    return v;
}

double CSorvexViewerCtrl::GetFlyCameraHAngle()
{
    double v, h;
    m_scene.GetAirplane().GetCamera().GetAngles(v, h);
    return h;
}

// The camera takes both angles together, so the horizontal one is read first and passed back; the
// put of the horizontal angle does the reverse.
void CSorvexViewerCtrl::SetFlyCameraVAngle(double v)
{
    CFlyCamera& camera = m_scene.GetAirplane().GetCamera();
    double v0, h0;
    camera.GetAngles(v0, h0);
    camera.SetAngles(v, h0, 1);
}

void CSorvexViewerCtrl::SetFlyCameraHAngle(double h)
{
    CFlyCamera& camera = m_scene.GetAirplane().GetCamera();
    double v0, h0;
    camera.GetAngles(v0, h0);
    camera.SetAngles(v0, h, 1);
}

void CSorvexViewerCtrl::SetCopyrightLabel(const CString& text)
{
    // The text is stored first, because OnLabelTextChanged hands the control itself to the
    // overlays and the new text must be in place by then.
    m_labelText = text;
    OnLabelTextChanged();
    SetBaseModifiedFlag(true);
}

// Reads one of the eight attitude values by its place: 0 to 2 are x, y, z, then heading, roll,
// pitch, camera V and camera H. A bad index or a failed read answers 0.0, which a caller can't
// tell from a real zero.
double CSorvexViewerCtrl::GetAttitudeValue(int which)
{
    double v[8];
    if (which < 0 || which > 7 || !GetFlightAttitude(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]))
        return 0.0;
    return v[which];
}

// Replaces one value by reading all eight, changing v[which] and writing all eight back. When the
// read fails nothing is written, since v would then hold undefined values.
void CSorvexViewerCtrl::SetAttitudeValue(int which, double value)
{
    double v[8];
    if (which < 0 || which > 7 || !GetFlightAttitude(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]))
        return;
    v[which] = value;
    SetFlightAttitude(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// Keeps the limit within -90 to 0: -120 becomes -90, 15 becomes 0, and NaN ends as -90. At exactly
// -90 SetFlyAirplaneElevation leaves a suspended limit as it is.
void CSorvexViewerCtrl::SetMaxZenithAngle(double value)
{
    // A value that does not compare (NaN) fails both tests below it.
    if (!(value > -90.0)) m_maxZenithAngle = -90.0;
    else if (value > 0.0) m_maxZenithAngle = 0.0;
    else m_maxZenithAngle = value;
}

long CSorvexViewerCtrl::GetErrorsNumber() { return Errors_GetNumber(); }
CString CSorvexViewerCtrl::GetErrorsString(long index) { return Errors_GetString(static_cast<int>(index)); }

// --- properties with parameters ---------------------------------------------------

CString CSorvexViewerCtrl::GetProjectModelPath(long index)
{
    const char* path = m_scene.GetProject().GetProjectModelPath(static_cast<int>(index));
    return path ? CString(path) : CString();
}

CString CSorvexViewerCtrl::GetProjectModelName(long index)
{
    // Where long has 64 bits the cast to int would drop the upper half, and 4294967296 would name
    // model 0; such an index gets an empty name instead.
    if (index < INT32_MIN || index > INT32_MAX) return CString();
    const char* name = m_scene.GetProject().GetProjectModelName(static_cast<int>(index));
    return name ? CString(name) : CString();
}

// An unknown model is no error for the host: the method's name goes to the trace and the answer is
// FALSE.
BOOL CSorvexViewerCtrl::ModelLookup(const CString& model, const char* method)
{
    if (m_scene.GetProject().GetModel(model)) return TRUE;
    viewer_dispatch::Trace("SorvexViewerCtrl", method);
    return FALSE;
}

CString CSorvexViewerCtrl::GetModelThemeName(const CString& model, long /*index*/, const char* method)
{
    ModelLookup(model, method);
    return CString();
}

BOOL CSorvexViewerCtrl::GetModelShow(const CString& model)
{
    const CModel* m = m_scene.GetProject().GetModel(model);
    return m ? m->m_bShow.load() : 0;
}

void CSorvexViewerCtrl::SetModelShow(const CString& model, BOOL show)
{
    CModel* m = m_scene.GetProject().GetModel(model);
    // An unknown model changes nothing, and neither modified mark is set.
    if (!m) return;
    m->m_bShow.exchange(show ? 1 : 0);
    m_projectModified = true;
    SetBaseModifiedFlag(true);
}

// The main control switches its base model this way: the model's address in
// place of the model name and the drape theme's name.
void CSorvexViewerCtrl::SetModelShowTexture(const CString& model, const CString& theme, BOOL /*show*/)
{
    m_scene.GetProject().SetDrapeTheme(model, theme);
}

void CSorvexViewerCtrl::SetModelShowTheme(const CString& model, const CString& /*theme*/, BOOL /*show*/)
{
    if (m_scene.GetProject().GetModel(model)) m_projectModified = true;
}

void CSorvexViewerCtrl::SetModelShowVRMLobjects(const CString& model, const CString& theme, BOOL show)
{
    m_scene.GetProject().SetModelShowVRMLobjects(model, theme, show);
}

// Answers -1 for a model the project knows and 0 for one it does not; the theme plays no part.
long CSorvexViewerCtrl::GetModelTextureMaxLevel(const CString& model, const CString& /*theme*/)
{
    return m_scene.GetProject().GetModel(model) ? -1 : 0;
}

// With both names empty the put is the host's speed channel (20000 to 50000)
// or a quality factor of every model.
void CSorvexViewerCtrl::SetModelQuality(const CString& model, const CString& theme, double value)
{
    if (!model.IsEmpty() || !theme.IsEmpty()) return;
    // The speed is the value less 20000, so 20150 stands for 150. Both ends belong to the channel;
    // anything outside it, such as 50001, is taken as a quality factor.
    if (value >= 20000.0 && value <= 50000.0) m_scene.GetAirplane().SetSpeedIfPositive(value - 20000.0);
    else m_scene.GetProject().ModifyQualityAllModels(value);
}

void CSorvexViewerCtrl::SetModelTextureUsableLevel(const CString& model, const CString& /*theme*/, long /*level*/)
{
    if (m_scene.GetProject().GetModel(model)) m_projectModified = true;
}

namespace {

// Finds the setting for an index and a fly mode as a pointer to member, so that get and put share
// one table. Both rows must keep the same order: speed, yaw, pitch, roll, roll levelling, pitch
// levelling. For another mode or an index outside 0 to 5 it answers nullptr; the get then gives
// 0.0 and the put does nothing.
double CFlySettings::*IncreaseField(int which, long mode)
{
    static double CFlySettings::*const keyboard[6] = {
        &CFlySettings::m_dKeyboardSpeedIncrease, &CFlySettings::m_dKeyboardYawIncrease,
        &CFlySettings::m_dKeyboardPitchIncrease, &CFlySettings::m_dKeyboardRollIncrease,
        &CFlySettings::m_dKeyboardRollLevelling, &CFlySettings::m_dKeyboardPitchLevelling};
    static double CFlySettings::*const joystick[6] = {
        &CFlySettings::m_dJoystickSpeedIncrease, &CFlySettings::m_dJoystickYawIncrease,
        &CFlySettings::m_dJoystickPitchIncrease, &CFlySettings::m_dJoystickRollIncrease,
        &CFlySettings::m_dJoystickRollLevelling, &CFlySettings::m_dJoystickPitchLevelling};
    if (which < 0 || which > 5) return nullptr;
    if (mode == CFlySettings::MODE_KEYBOARD) return keyboard[which];
    if (mode == CFlySettings::MODE_JOYSTICK) return joystick[which];
    return nullptr;
}

}  // namespace

double CSorvexViewerCtrl::GetFlyIncrease(int which, long mode)
{
    auto field = IncreaseField(which, mode);
    return field ? m_scene.GetSettings().m_FlySettings.*field : 0.0;
}

void CSorvexViewerCtrl::SetFlyIncrease(int which, long mode, double value)
{
    if (auto field = IncreaseField(which, mode)) m_scene.GetSettings().m_FlySettings.*field = value;
}

BOOL CSorvexViewerCtrl::GetGraphicsShow(const CString& name) { return m_scene.GetProject().GetGraphicsShow(name); }

void CSorvexViewerCtrl::SetGraphicsShow(const CString& name, BOOL show)
{
    // Showing and hiding go through the project's add and remove, not through a flag kept here.
    if (show) m_scene.GetProject().AddGraphics(name);
    else m_scene.GetProject().RemoveGraphics(name);
}

BOOL CSorvexViewerCtrl::GetEventObjectShow(const CString& name)
{
    return m_scene.GetProject().GetEventObjectShow(name);
}

void CSorvexViewerCtrl::SetEventObjectShow(const CString& name, BOOL show)
{
    if (show) m_scene.GetProject().ShowEventObject(name);
    else m_scene.GetProject().HideEventObject(name);
}
