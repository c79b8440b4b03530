// Methods of the viewer control's automation interface: attitude, airplane
// and camera, project models, keys, extents, terrain height, generators,
// event objects and static lines. The invoke layer has applied the row's
// guard before these run.
#include <cstdint>
#include <memory>

#include "FileUtils.h"
#include "OrbalDatasetInfo.h"
#include "PrivateProfile.h"
#include "Qzimage.h"
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

namespace {

// The value of m_interactionStatus that EventObjectSetDefaultColor takes for freehand drawing.
constexpr int kFreehandStatus = 7;
enum : DISPID { kEventObjectSetDefaultColor = 118 };

}  // namespace

// The result tells whether some text came back, not whether the key was there: a non-empty default
// handed back also gives TRUE, and an empty value gives FALSE. A null file or default is passed on
// as an empty string.
BOOL CSorvexViewerCtrl::ReadIniString(const char* section, const char* key, const char* defaultValue, CString& value,
                                      const char* file)
{
    value = CString();
    CString read = vortana::ProfileReadString(file ? file : "", section, key, defaultValue ? defaultValue : "", 1024);
    std::string text = read.c_str();
    // Just one trailing newline is dropped: "abc\n" becomes "abc", and a lone newline becomes
    // empty and so gives FALSE.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    value = text.c_str();
    return text.empty() ? FALSE : TRUE;
}

// Moves airplane and camera in one call, but only in FLY mode with a scene loaded; otherwise
// nothing changes and the answer is FALSE. SaveView2Qzimage relies on that answer before it
// renders.
BOOL CSorvexViewerCtrl::SetFlightAttitude(double x, double y, double z, double heading, double roll, double pitch,
                                          double camV, double camH)
{
    if (!m_scene.IsLoaded() || m_scene.GetViewMode() != FLY) return FALSE;
    CAirplane& airplane = m_scene.GetAirplane();
    // Heights below zero are raised to zero, so z = -5 puts the airplane at 0;
    // FlySetAirplanePosition passes z on as it is.
    airplane.SetPosition(x, y, z > 0.0 ? z : 0.0, 1);
    // This method takes roll before pitch, while SetAngles takes pitch before roll. All are
    // doubles, so the compiler would not notice a mix-up.
    airplane.SetAngles(heading, pitch, roll, 1);
    airplane.GetCamera().SetAngles(camV, camH, 1);
    m_projectModified = true;
    SetFocus();
    return TRUE;
}

// Without a host this does nothing, so SetFlightAttitude can call it on a bare control.
void CSorvexViewerCtrl::SetFocus()
{
    if (m_host) m_host->SetFocus();
}

BOOL CSorvexViewerCtrl::ProjectAddModel(const CString& path, const CString& name)
{
    return m_scene.GetProject().ProjectAddModel(path, name);
}

BOOL CSorvexViewerCtrl::ProjectRemoveModel(const CString& name)
{
    return m_scene.GetProject().ProjectRemoveModel(name);
}

// The three results are not looked at, because each of these resets answers TRUE in every case.
BOOL CSorvexViewerCtrl::FlyReset()
{
    FlyResetCamera();
    FlyResetAirplanePosition();
    FlyResetAirplaneAngles();
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyResetCamera()
{
    m_scene.GetAirplane().GetCamera().SetAngles(0.0, 0.0, 1);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyResetAirplanePosition()
{
    m_scene.GetAirplane().ResetPosition();
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyResetAirplaneAngles()
{
    m_scene.GetAirplane().SetAngles(0.0, 0.0, 0.0, 1);
    return TRUE;
}

// Unlike SetFlightAttitude, this setter checks neither the loaded scene nor the view mode itself,
// and it does not mark the project as modified. The same goes for the other Fly setters and resets
// here.
BOOL CSorvexViewerCtrl::FlySetAirplanePosition(double x, double y, double z)
{
    m_scene.GetAirplane().SetPosition(x, y, z, 1);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlySetAirplaneAngles(double yaw, double pitch, double roll)
{
    m_scene.GetAirplane().SetAngles(yaw, pitch, roll, 1);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlySetAirplane(double x, double y, double z, double yaw, double pitch, double roll)
{
    FlySetAirplanePosition(x, y, z);
    FlySetAirplaneAngles(yaw, pitch, roll);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyGetAirplane(double* x, double* y, double* z, double* yaw, double* pitch, double* roll)
{
    FlyGetAirplanePosition(x, y, z);
    FlyGetAirplaneAngles(yaw, pitch, roll);
    return TRUE;
}

// The pointers are dereferenced without a test, so the caller has to give valid ones for all
// three; FlyGetAirplaneAngles and FlyGetCameraAngles ask the same.
BOOL CSorvexViewerCtrl::FlyGetAirplanePosition(double* x, double* y, double* z)
{
    m_scene.GetAirplane().GetPosition(*x, *y, *z);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyGetAirplaneAngles(double* yaw, double* pitch, double* roll)
{
    m_scene.GetAirplane().GetAngles(*yaw, *pitch, *roll);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlySetCameraAngles(double angleV, double angleH)
{
    m_scene.GetAirplane().GetCamera().SetAngles(angleV, angleH, 1);
    return TRUE;
}

BOOL CSorvexViewerCtrl::FlyGetCameraAngles(double* angleV, double* angleH)
{
    m_scene.GetAirplane().GetCamera().GetAngles(*angleV, *angleH);
    return TRUE;
}

// Both outputs are zeroed before the picture is read, so a failed read leaves 0 by 0 rather than
// the caller's old values.
BOOL CSorvexViewerCtrl::ImageSize(const CString& path, long* width, long* height)
{
    *width = 0;
    *height = 0;
    int w = 0, h = 0, bits = 0;
    if (!Qzimage_ReadInfo(path, &w, &h, &bits)) return FALSE;
    *width = w;
    *height = h;
    return TRUE;
}

// Values of 10001 and more are keys pressed on the control's own window
// (the host's way of passing keys it received); others enter the fly
// input's map of pressed keys.
void CSorvexViewerCtrl::KeyPressed(long vKey)
{
    // While m_focusGroup is 1, presses are dropped before either route is chosen; KeyReleased
    // drops releases under the same condition.
    if (m_focusGroup == 1) return;
    // The offset of 10000 is taken off again: 10037 reaches OnKeyDown as key 37, while 10000
    // itself still goes to the fly input.
    if (vKey >= 10001) {
        OnKeyDown(static_cast<uint32_t>(vKey - 10000), 0, 0);
        return;
    }
    m_flyInput.KeyPressed(static_cast<int>(vKey));
}

void CSorvexViewerCtrl::KeyReleased(long vKey)
{
    if (m_focusGroup == 1) return;
    m_flyInput.KeyReleased(static_cast<int>(vKey));
}

// Renders from the given attitude by really moving the airplane and camera. Nothing moves them
// back: the view stays there afterwards, even when the render fails, and the project counts as
// modified.
BOOL CSorvexViewerCtrl::SaveView2Qzimage(long image, long width, long height, double x, double y, double z,
                                         double heading, double roll, double pitch, double camV, double camH)
{
    if (!SetFlightAttitude(x, y, z, heading, roll, pitch, camV, camH)) return FALSE;
    return Render2QzimageEx(image, width, height);
}

BOOL CSorvexViewerCtrl::GetProjectExtents(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax,
                                          double* zmax)
{
    const CSceneExtents& e = m_scene.GetExtents();
    *xmin = e.m_minX;
    *ymin = e.m_minY;
    *zmin = e.m_minZ;
    *xmax = e.m_maxX;
    *ymax = e.m_maxY;
    *zmax = e.m_maxZ;
    return TRUE;
}

// Only the wheel channel of the host is served: a second value of -999 makes
// the first a wheel delta for the fly input.
void CSorvexViewerCtrl::SetMinRequestTextureChange(long lowQuality, long highQuality)
{
    if (highQuality != -999) return;
    // Narrowed to 16 bits with the sign kept: -120 stays -120, while a value outside -32768 to
    // 32767 would not survive.
    const int16_t delta = static_cast<int16_t>(lowQuality);
    // The fly input gets the turn even with no scene loaded; only the zoom below needs one.
    m_flyInput.OnMouseWheel(0, delta, 0, 0, &m_scene);
    // Turned outside the view, the wheel zooms the top view about its middle.
    if (m_scene.IsLoaded()) m_scene.WheelZoom(delta, -1, -1);
}

double CSorvexViewerCtrl::TinEvaluate(double x, double y) { return m_scene.GetProject().TinEvaluate(x, y, 0); }

// Gives the caller an owned description, or null when the path is empty, the file does not exist
// or the read fails, so one null test covers the three cases.
std::unique_ptr<COrbalDatasetInfo> CSorvexViewerCtrl::ReadDatasetInfo(const CString& path)
{
    if (path.IsEmpty() || !FileExists(path)) return nullptr;
    auto info = std::make_unique<COrbalDatasetInfo>();
    if (!info->Read(path)) return nullptr;
    return info;
}

// The generators have no effect: each answers FALSE after reading the
// description it was given.
BOOL CSorvexViewerCtrl::GraphicsCreateFacades(const CString& dataset, const CString& theme, const CString& texture,
                                              const CString& /*height*/, const CString& /*identify*/)
{
    // The description is not tested, so a dataset that cannot be read does not stop the call
    // below. It is freed when the method returns.
    auto info = ReadDatasetInfo(dataset);
    return m_scene.GetProject().GraphicsCreateFacies(dataset, theme, texture, 0.0, 0.0);
}

BOOL CSorvexViewerCtrl::GraphicsCreateViaduct(const CString& dataset, const CString& theme, double width,
                                              double step, double /*tinOffset*/)
{
    auto info = ReadDatasetInfo(dataset);
    // The third argument is always an empty string here, and tinOffset is not passed on.
    return m_scene.GetProject().GraphicsCreateViaduct(dataset, theme, "", width, step);
}

BOOL CSorvexViewerCtrl::GraphicsCreateSea(const CString& dataset, const CString& theme, const CString& texture,
                                          double repX, double /*repY*/)
{
    auto info = ReadDatasetInfo(dataset);
    return m_scene.GetProject().GraphicsCreateSea(dataset, theme, texture, repX);
}

BOOL CSorvexViewerCtrl::GraphicsCreateWood(const CString& dataset, const CString& theme, long /*faces*/,
                                           double radius, double height, const CString& /*texture*/)
{
    auto info = ReadDatasetInfo(dataset);
    // The wood's attributes: path of the picture, radius and height.
    return m_scene.GetProject().GraphicsCreateWood(dataset, theme, "PATH", radius, height);
}

// In freehand drawing this is the colour command of new lines.
BOOL CSorvexViewerCtrl::EventObjectSetDefaultColor(const CString& theme, long r, long g, long b, long a)
{
    // This branch comes before Admit, so a freehand colour is set without asking that guard. The
    // answer is TRUE even when nothing is stored, as with no scene loaded or with a theme named.
    if (m_interactionStatus == kFreehandStatus) {
        if (m_scene.IsLoaded() && theme.IsEmpty()) {
            // Only the low byte of each part is kept: 255 stays 255, 256 becomes 0 and -1 becomes
            // 255.
            m_scene.m_FreehandColor[0] = static_cast<uint8_t>(r & 0xFF);
            m_scene.m_FreehandColor[1] = static_cast<uint8_t>(g & 0xFF);
            m_scene.m_FreehandColor[2] = static_cast<uint8_t>(b & 0xFF);
            m_scene.m_FreehandColor[3] = static_cast<uint8_t>(a & 0xFF);
        }
        return TRUE;
    }
    if (!Admit(kEventObjectSetDefaultColor, false, viewer_dispatch::kProject)) return FALSE;
    return m_scene.GetProject().EventObjectSetDefaultColor(theme, static_cast<int>(r), static_cast<int>(g),
                                                           static_cast<int>(b), static_cast<int>(a));
}

// Answers -1.0, with a trace line, when no scene is loaded, the model is not found or the dataset
// cannot be read, and 0.0 once the project has been called. The checks stand before StopTimer, so
// an early return cannot leave the timer stopped.
double CSorvexViewerCtrl::StaticLinesCreate(const CString& model, const CString& dataset, short r, short g, short b,
                                            short a, short width, double tinOffset, double polygonOffset)
{
    if (!m_scene.IsLoaded() || !m_scene.GetProject().GetModel(model)) {
        viewer_dispatch::Trace("SorvexViewerCtrl", "StaticLinesCreate(...)");
        return -1.0;
    }
    auto info = ReadDatasetInfo(dataset);
    if (!info) {
        viewer_dispatch::Trace("SorvexViewerCtrl", "StaticLinesCreate(...)");
        return -1.0;
    }
    // The timer is stopped so that its work does not run while the lines are being made. An exit
    // added between here and StartTimer would have to start it again.
    StopTimer();
    m_scene.GetProject().StaticLinesCreate(dataset, model, r, g, b, a, width, tinOffset, polygonOffset);
    // Frees the description before the timer runs again, not at the end of the method.
    info.reset();
    StartTimer();
    return 0.0;
}

void CSorvexViewerCtrl::StaticLinesRemove() { m_scene.GetProject().StaticLinesRemove(); }
