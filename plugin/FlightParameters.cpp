// Flight parameters, the parameter slider and the start view of the main
// control.
#include "FlightParameters.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>

#include "DlgSettings.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"

namespace plugin {

namespace {
// The index of a range is the same in these three tables and in the min and max arrays of
// FlightRanges, so a change of order must be made in all of them. The profile keys are these words
// followed by "Min" or "Max", such as "SpeedMin".
const char* const kRangeKeys[kFlightRangeCount] = {"Speed", "Piano", "Quota", "Virata",
                                                    "Cabrata", "Inclina", "Orizz", "Vert"};
// The texts the profile starts with (read with atof, as written).
const char* const kMinDefaults[kFlightRangeCount] = {"  10.0", "  10.0", "  2.0", "  8.0",
                                                     "  2.0",  "  0.1",  "  1.0", "  1.0"};
const char* const kMaxDefaults[kFlightRangeCount] = {"1000.0", "2000.0", " 20.0", " 15.0",
                                                     "  8.0",  "  0.2",  "  2.0", "  2.0"};
}  // namespace

const char* FlightRangeKey(int range) { return range >= 0 && range < kFlightRangeCount ? kRangeKeys[range] : ""; }

// Maps a slider position from 0 to 100 onto a range and holds positions outside it at the ends.
// Position 20 in the range 10 to 1000 gives 10 + 990 * 0.2 = 208. If the range is empty or
// reversed, min is returned for every position.
double FlightLerp(int position, double min, double max)
{
    if (min >= max || position < 0) return min;
    if (position > 100) return max;
    return min + (max - min) * position * 0.01;
}

// A step table with inclusive upper limits: 40 gives 0.5 and 41 gives 0.6. Values below the first
// step, even negative ones, give 0.2, and those above 90 give 1.
double QualityWeight(long q)
{
    if (q <= 5) return 0.2;
    if (q <= 10) return 0.3;
    if (q <= 15) return 0.35;
    if (q <= 20) return 0.4;
    if (q <= 30) return 0.45;
    if (q <= 40) return 0.5;
    if (q <= 60) return 0.6;
    if (q <= 70) return 0.7;
    if (q <= 80) return 0.8;
    if (q <= 90) return 0.9;
    return 1.0;
}

// Fills all four entries of c. The thousands tell the codes apart and the rest carries the value:
// class 0 with w = 0.5 gives 1000 + 0.5 * 1.3 * 1.6 = 1001.04 first. Weights from QualityWeight
// are at most 1, so the added part stays below 3 and never reaches the next thousand.
void QualityCodes(int speedClass, double w, double c[4])
{
    // Products left to right, as the viewers have always been sent them.
    switch (speedClass) {
    case 0:
        c[0] = 1000 + w * 1.3 * 1.6;
        c[1] = 2000 + w * 1.3 * 1.6;
        c[2] = 3000 + w * 1.3 * 1.8;
        c[3] = 4000 + w * 1.3 * 1.4;
        break;
    case 1:
        c[0] = 1000 + w * 1.15 * 1.2;
        c[1] = 2000 + w * 1.15 * 1.3;
        c[2] = 3000 + w * 1.15 * 1.6;
        c[3] = 4000 + w * 1.15 * 1.2;
        break;
    case 2:
        c[0] = 1000 + w * 0.55;
        c[1] = 2000 + w;
        c[2] = 3000 + w * 1.5;
        c[3] = 4000 + w;
        break;
    default:
        c[0] = 1000 + w * 0.1;
        c[1] = 2000 + w * 0.6;
        c[2] = 3000 + w;
        c[3] = 4000 + w;
        break;
    }
}

FlightRanges ReadFlightRanges()
{
    FlightRanges r;
    for (int i = 0; i < kFlightRangeCount; ++i) {
        const std::string stem = kRangeKeys[i];
        // atof skips the leading blanks of the default texts and gives 0 for a text that isn't a
        // number. Min and max are read separately and not compared; FlightLerp copes with a
        // reversed pair.
        r.min[i] = std::atof(GetProfileString((stem + "Min").c_str(), kMinDefaults[i]));
        r.max[i] = std::atof(GetProfileString((stem + "Max").c_str(), kMaxDefaults[i]));
    }
    return r;
}

bool WriteFlightRanges(const FlightRanges& r)
{
    std::vector<std::pair<std::string, std::string>> entries;
    char text[64];
    for (int i = 0; i < kFlightRangeCount; ++i) {
        const std::string stem = kRangeKeys[i];
        // Enough digits for the value to be read back as the same double.
        std::snprintf(text, sizeof text, "%.20G", r.min[i]);
        entries.emplace_back(stem + "Min", text);
        std::snprintf(text, sizeof text, "%.20G", r.max[i]);
        entries.emplace_back(stem + "Max", text);
    }
    // Both ends of every range go to the profile in one call instead of one write per key.
    return vortana::ProfileWriteStrings(ProfilePath(), "Settings", entries);
}

namespace {
SettingsDialogRunner g_settingsRunner;
}

void SetSettingsDialogRunner(SettingsDialogRunner runner) { g_settingsRunner = std::move(runner); }

// With folder "/data", sky 2 and preview on, the result is "/data/Vortana3Dsky2sample.jpg". An
// empty folder gets no slash, which would otherwise turn the name into a path from the root.
CString SkyPicturePath(const CString& dataFolder, int sky, bool preview)
{
    std::string path = dataFolder.c_str();
    if (!path.empty() && path.back() != '/') path += '/';
    path += "Vortana3Dsky" + std::to_string(sky) + (preview ? "sample.jpg" : ".jpg");
    return CString(path.c_str());
}

}  // namespace plugin

using namespace plugin;

void CSorvexIEpluginCtrl::OnGeneralSettings()
{
    // The timers stay off while the dialog is open. Both outcomes, accepted or cancelled, run on
    // to the end of the method, where they are started again; an early return added in between
    // would leave them stopped.
    ViewerTimersOff();

    // Reduced to 0 or 1, so that the comparison after the dialog sees only a real change and not a
    // different non-zero number.
    const BOOL showParameters = GetProfileInt("ShowParametri", 1) != 0;
    CDlgSettings dlg(this);
    dlg.m_skyType = m_sky;
    for (int i = 0; i < 4; ++i)
        dlg.m_skyPicture[i] = QString::fromUtf8(SkyPicturePath(m_dataFolder, i, true).c_str());
    dlg.m_showPosition = showParameters != 0;
    for (int i = 0; i < kFlightRangeCount; ++i) {
        dlg.m_min[i] = m_flightRanges.min[i];
        dlg.m_max[i] = m_flightRanges.max[i];
    }
    dlg.m_quality = m_quality;
    // A runner that has been set takes the place of the modal loop. It gets the filled dialog and
    // must return the same result codes as exec.
    const int result = g_settingsRunner ? g_settingsRunner(dlg) : dlg.exec();

    if (result == QDialog::Accepted) {
        if (dlg.m_skyType != m_sky) {
            m_sky = dlg.m_skyType;
            WriteProfileInt("Cielo", m_sky);
            // A sky number outside 1 to 3 shows picture 0, although the profile keeps the number
            // as chosen.
            const int picture = m_sky >= 1 && m_sky <= 3 ? m_sky : 0;
            const CString sky = SkyPicturePath(m_dataFolder, picture, false);
            m_viewer1.SetSkyImage(sky);
            m_viewer2.SetSkyImage(sky);
        }
        if ((dlg.m_showPosition ? TRUE : FALSE) != showParameters) {
            m_viewer1.SetShowFlyParameters(dlg.m_showPosition ? TRUE : FALSE);
            WriteProfileInt("ShowParametri", dlg.m_showPosition ? 1 : 0);
        }
        for (int i = 0; i < kFlightRangeCount; ++i) {
            m_flightRanges.min[i] = dlg.m_min[i];
            m_flightRanges.max[i] = dlg.m_max[i];
        }
        m_quality = dlg.m_quality;
        WriteFlightRanges(m_flightRanges);
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(m_quality));
        WriteProfileString("Quality", text);
        // Has to come after the ranges and the quality have been stored, because it reads them
        // from the members and not from the dialog.
        ApplyFlightParameters();
    }

    m_viewer1.SetTimerEnabled(TRUE);
    if (m_sideBySide) m_viewer2.SetTimerEnabled(TRUE);
}

// Works out everything the viewers need for movement from the slider position, the ranges, the
// quality and the current mode. It must be called again when one of these changes. Without a
// project it does nothing.
void CSorvexIEpluginCtrl::ApplyFlightParameters()
{
    if (m_projectBase.IsEmpty()) return;
    // The factors scale forward and sideways movement (t), turning (r) and roll (b). Recording
    // takes precedence over the touch interface, so the halved speed for touch doesn't apply while
    // recording.
    double t = 1.0, r = 1.0, b = 1.0;
    if (m_recording) {
        r = 0.05;
        b = 3.0;
    } else if (m_interfaceTouch) {
        t = 0.5;
    }
    const int s = m_sliderSpeedPos;
    auto lerp = [&](int range) { return FlightLerp(s, m_flightRanges.min[range], m_flightRanges.max[range]); };

    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
        v->SetFlyKeyboardTraslateUpDown(t * lerp(RangeQuota));
        v->SetFlyKeyboardTraslateLeftRight(t * lerp(RangePiano));
        v->SetFlyKeyboardTraslateForwBackw(t * lerp(RangePiano));
        v->SetFlySpeedIncrease(0, t * lerp(RangeSpeed));
        v->SetFlyYawIncrease(0, r * lerp(RangeVirata));
        v->SetFlyPitchIncrease(0, r * lerp(RangeCabrata));
        v->SetFlyRollIncrease(0, b * lerp(RangeInclina));
        v->SetFlyRollLevelling(0, r * lerp(RangeOrizz));
        v->SetFlyPitchLevelling(0, r * lerp(RangeVert));
    }
    // The second set, index 1, is derived from the same values as index 0 with its own factors.
    // With a speed range of 10 to 1000 at position 20, set 0 gets 208 and set 1 gets 52, both
    // before any halving by t.
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2}) {
        v->SetFlySpeedIncrease(1, t * lerp(RangeSpeed) * 0.25);
        v->SetFlyYawIncrease(1, r * lerp(RangeVirata) * 1.3);
        v->SetFlyPitchIncrease(1, r * lerp(RangeCabrata) * 1.2);
        v->SetFlyRollIncrease(1, b * lerp(RangeInclina));
        v->SetFlyRollLevelling(1, r * lerp(RangeOrizz) * 1.2);
        v->SetFlyPitchLevelling(1, r * lerp(RangeVert) * 1.2);
    }
    double codes[4];
    QualityCodes(m_speedClass, QualityWeight(m_quality), codes);
    for (CVortana3DViewer* v : {&m_viewer1, &m_viewer2})
        for (double c : codes) v->SetModelQuality("", "", c);
}

void CSorvexIEpluginCtrl::SaveSliderSettings()
{
    WriteProfileInt("SliderMode", m_sliderMode);
    WriteProfileInt("SliderSpeedPos", m_sliderSpeedPos);
    WriteProfileInt("SliderLightPos", m_sliderLightPos);
    WriteProfileInt("SliderFogPos", m_sliderFogPos);
}

// The slider serves three values, and m_sliderMode decides which one the position changes; modes
// other than 1 and 2 mean speed. Light and fog take the position as a fraction, so 35 becomes
// 0.35. Each change is saved at once.
void CSorvexIEpluginCtrl::ApplySliderValue(int position)
{
    if (m_sliderMode == 1) {
        m_sliderLightPos = position;
        m_viewer1.SetSceneLight(position * 0.01);
        m_viewer2.SetSceneLight(position * 0.01);
    } else if (m_sliderMode == 2) {
        m_sliderFogPos = position;
        m_viewer1.SetFogDensity(position * 0.01);
        m_viewer2.SetFogDensity(position * 0.01);
    } else {
        m_sliderSpeedPos = position;
        ApplyFlightParameters();
    }
    SaveSliderSettings();
}

void CSorvexIEpluginCtrl::LoadSliderSettings()
{
    // All four values must be read before the first one is applied: ApplySliderValue saves every
    // slider setting, so the positions not yet loaded would overwrite their stored values in the
    // profile.
    const int mode = GetProfileInt("SliderMode", 0);
    const int speed = GetProfileInt("SliderSpeedPos", 20);
    const int light = GetProfileInt("SliderLightPos", 100);
    const int fog = GetProfileInt("SliderFogPos", 0);
    // The mode is switched for a moment so that ApplySliderValue handles each value in turn. The
    // saves on the way record these temporary modes, which is why the real mode is set and saved
    // again at the end.
    m_sliderMode = 0;
    ApplySliderValue(speed);
    m_sliderMode = 1;
    ApplySliderValue(light);
    m_sliderMode = 2;
    ApplySliderValue(fog);
    m_sliderMode = mode;
    SaveSliderSettings();
}

void CSorvexIEpluginCtrl::SetSliderMode(int mode)
{
    m_sliderMode = mode;
    SaveSliderSettings();
}

int CSorvexIEpluginCtrl::GetSliderPosition() const
{
    return m_sliderMode == 1 ? m_sliderLightPos : m_sliderMode == 2 ? m_sliderFogPos : m_sliderSpeedPos;
}

void CSorvexIEpluginCtrl::OnSetStartView()
{
    // The view is stored in the project file itself, so the file must already exist as a regular
    // file; otherwise neither the file nor the start attitude in memory changes.
    struct stat st {};
    if (m_localProjectFile.IsEmpty() || ::stat(m_localProjectFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, cameraV = 0, cameraH = 0;
    m_viewer1.FlyGetAirplane(&x, &y, &z, &yaw, &pitch, &roll);
    m_viewer1.FlyGetCameraAngles(&cameraV, &cameraH);
    double speed = m_viewer1.GetFlyAirplaneSpeed();
    // A speed that is zero, negative or NaN, as when the flight stands still, is replaced by the
    // speed set for index 0, so a start view saved at rest still has one.
    if (!(speed > 0)) speed = m_viewer1.GetFlySpeedIncrease(0);

    std::vector<std::pair<std::string, std::string>> entries;
    auto add = [&entries](const char* key, double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.8lf", v);
        entries.emplace_back(key, text);
    };
    add("AirplanePositionX", x);
    add("AirplanePositionY", y);
    add("AirplanePositionZ", z);
    add("AirplaneYaw", yaw);
    add("AirplanePitch", pitch);
    add("AirplaneRoll", roll);
    add("CameraH", cameraH);
    add("CameraV", cameraV);
    add("AirplaneSpeed", speed);
    // One rewrite of the project file: all nine keys, or none.
    vortana::ProfileWriteStrings(m_localProjectFile, "FLY", entries);

    double a[6] = {};
    double v = 0, h = 0;
    m_viewer1.FlyGetAirplane(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    m_viewer1.FlyGetCameraAngles(&v, &h);
    // The same view is kept in memory: entries 0 to 5 hold x, y, z, yaw, pitch and roll in that
    // order, and entry 6 the first of the two camera angles.
    for (int i = 0; i < 6; ++i) m_startAttitude[i] = a[i];
    m_startAttitude[6] = v;
}

void CSorvexIEpluginCtrl::OnMouseWheelDelta(int delta)
{
    m_viewer1.SetFocus();
    m_viewer1.SetMinRequestTextureChange(delta, -999);
    m_viewer2.SetMinRequestTextureChange(delta, -999);
}

// The parameter slider (209) and its button (213).

namespace {
constexpr int kSliderTimer = 1001;
constexpr int kSliderTimeoutMs = 3000;
const int kTouchHiddenButtons[] = {236, 216, 211};
}  // namespace

// Shows by icon and tooltip which value the slider changes. The starting values stand for speed,
// which covers every mode except 1 and 2, as in ApplySliderValue.
void CSorvexIEpluginCtrl::UpdateSliderButton()
{
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(213));
    if (!button) return;
    int picture = 248;
    const char* tip = "Imposta la velocità di movimento";
    if (m_sliderMode == 1) {
        picture = 264;
        tip = "Imposta l'intensita di luce";
    } else if (m_sliderMode == 2) {
        picture = 30044;
        tip = "Imposta l'intensità della nebbia";
    }
    button->setIcon(plugin::LoadResourceIcon(picture));
    button->setToolTip(QString::fromUtf8(tip));
}

void CSorvexIEpluginCtrl::ShowParameterSlider()
{
    QWidget* slider = GetDlgItem(209);
    if (!slider) return;
    if (m_interfaceTouch) {
        // The shift is relative to the current place, so it needs exactly one matching shift back
        // in HideParameterSlider. Calling this while the slider is already shown would move it a
        // second time; OnParameterSlider therefore comes here only when it is hidden.
        slider->move(slider->pos() + QPoint(60, 30));
        for (int id : kTouchHiddenButtons)
            if (QWidget* w = GetDlgItem(id)) w->hide();
    }
    slider->show();
    m_timers->SetTimer(kSliderTimer, kSliderTimeoutMs, [this] { HideParameterSlider(); });
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(213))) button->setChecked(true);
}

// Reached from the timer, the button and a change of mode. The button and the timer are reset even
// if the slider is already hidden, so a repeated call does no harm.
void CSorvexIEpluginCtrl::HideParameterSlider()
{
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(213))) button->setChecked(false);
    m_timers->KillTimer(kSliderTimer);
    QWidget* slider = GetDlgItem(209);
    if (!slider || slider->isHidden()) return;  // moved back only once
    slider->hide();
    if (m_interfaceTouch) {
        slider->move(slider->pos() - QPoint(60, 30));
        for (int id : kTouchHiddenButtons)
            if (QWidget* w = GetDlgItem(id)) w->show();
    }
}

// Works as a toggle. Before opening, the slider is set to the stored position of the current mode,
// since the same widget may last have shown another value.
void CSorvexIEpluginCtrl::OnParameterSlider()
{
    auto* slider = qobject_cast<QSlider*>(GetDlgItem(209));
    if (!slider) return;
    if (!slider->isHidden()) {
        HideParameterSlider();
        return;
    }
    const QSignalBlocker quiet(slider);  // setting the position is no user move
    slider->setValue(GetSliderPosition());
    ShowParameterSlider();
}

// Command 32770 selects light, 32769 fog and the rest speed. The slider is hidden first so that
// the toggle in OnParameterSlider is sure to open it, with the position of the new mode and a full
// waiting time.
void CSorvexIEpluginCtrl::OnSliderModeCommand(int command)
{
    m_sliderMode = command == 32770 ? 1 : command == 32769 ? 2 : 0;
    UpdateSliderButton();
    SaveSliderSettings();
    HideParameterSlider();
    OnParameterSlider();
}

void CSorvexIEpluginCtrl::OnSliderNotify()
{
    auto* slider = qobject_cast<QSlider*>(GetDlgItem(209));
    if (!slider) return;
    // Each movement asks for the full three seconds again under the same timer id, so the slider
    // doesn't vanish while it is in use.
    m_timers->SetTimer(kSliderTimer, kSliderTimeoutMs, [this] { HideParameterSlider(); });
    ApplySliderValue(slider->value());
    // Gives the keyboard focus back to the first viewer after the slider was used.
    m_viewer1.SetFocus();
}
