/*
 * Moves the fly settings between their fields and the "FLY" section of an ini file, and answers
 * whether a key counts as held. Tables tie key names to pointers to members, and Load and Save
 * walk the same tables, so a row added there is both read and written. The mode, the parameter
 * display flag and the vertical camera switch are handled separately.
 */
#include "scene/FlySettings.h"

#include <strings.h>

#include "IniFile.h"
#include "MemoryIniFile.h"
#include "SorvexViewerCtrl.h"

namespace {

// Indexed by the MODE_ values, so the order must match that enum; the file holds the name, not the
// number.
const char* const kModeNames[3] = {"KEYBOARD", "JOYSTICK", "MOUSE"};

struct IntKey {
    const char* key;
    int CFlySettings::*field;
};
struct DoubleKey {
    const char* key;
    double CFlySettings::*field;
};

const DoubleKey kKeyboardRates[] = {
    {"KeyboardCameraRotate", &CFlySettings::m_dKeyboardCameraRotate},
    {"KeyboardAirplaneRotate", &CFlySettings::m_dKeyboardAirplaneRotate},
    {"KeyboardTraslateUpDown", &CFlySettings::m_dKeyboardTraslateUpDown},
    {"KeyboardTraslateLeftRight", &CFlySettings::m_dKeyboardTraslateLeftRight},
    {"KeyboardTraslateForwardBackward", &CFlySettings::m_dKeyboardTraslateForwardBackward},
};
// In file order; the vertical camera switch shares the horizontal one's key.
const IntKey kSwitches[] = {
    {"KeyboardEnableFlyMode", &CFlySettings::m_bKeyboardEnableFlyMode},
    {"KeyboardEnableSpeed", &CFlySettings::m_bKeyboardEnableSpeed},
    {"KeyboardEnableReset", &CFlySettings::m_bKeyboardEnableReset},
    {"KeyboardEnablePause", &CFlySettings::m_bKeyboardEnablePause},
    {"KeyboardEnableDriving", &CFlySettings::m_bKeyboardEnableDriving},
    {"KeyboardEnableQuality", &CFlySettings::m_bKeyboardEnableQuality},
    {"KeyboardEnableRoute", &CFlySettings::m_bKeyboardEnableRoute},
    {"KeyboardEnableFog", &CFlySettings::m_bKeyboardEnableFog},
    {"KeyboardEnableSceneLight", &CFlySettings::m_bKeyboardEnableSceneLight},
    {"KeyboardEnableCameraRotate", &CFlySettings::m_bKeyboardEnableCameraRotateH},
    {"KeyboardEnableAirplaneTraslate", &CFlySettings::m_bKeyboardEnableAirplaneTraslate},
    {"KeyboardEnableAirplaneRotate", &CFlySettings::m_bKeyboardEnableAirplaneRotate},
};
// A row here is loaded and saved but gets no default; its field also needs an assignment in
// SetDefaults.
const DoubleKey kIncreases[] = {
    {"KeyboardSpeedIncrease", &CFlySettings::m_dKeyboardSpeedIncrease},
    {"KeyboardPitchIncrease", &CFlySettings::m_dKeyboardPitchIncrease},
    {"KeyboardYawIncrease", &CFlySettings::m_dKeyboardYawIncrease},
    {"KeyboardRollIncrease", &CFlySettings::m_dKeyboardRollIncrease},
    {"KeyboardRollLevelling", &CFlySettings::m_dKeyboardRollLevelling},
    {"KeyboardPitchLevelling", &CFlySettings::m_dKeyboardPitchLevelling},
    {"JoystickSpeedIncrease", &CFlySettings::m_dJoystickSpeedIncrease},
    {"JoystickPitchIncrease", &CFlySettings::m_dJoystickPitchIncrease},
    {"JoystickYawIncrease", &CFlySettings::m_dJoystickYawIncrease},
    {"JoystickRollIncrease", &CFlySettings::m_dJoystickRollIncrease},
    {"JoystickRollLevelling", &CFlySettings::m_dJoystickRollLevelling},
    {"JoystickPitchLevelling", &CFlySettings::m_dJoystickPitchLevelling},
};

}  // namespace

// The constructor relies on this to give every field a value, because the fields have no
// initializers of their own.
void CFlySettings::SetDefaults()
{
    m_nMode = MODE_KEYBOARD;
    m_bShowFlyParameters = 0;
    m_dKeyboardCameraRotate = 3;
    m_dKeyboardAirplaneRotate = 20;
    m_dKeyboardTraslateUpDown = 100;
    m_dKeyboardTraslateLeftRight = 100;
    m_dKeyboardTraslateForwardBackward = 100;
    // Covers just the fields with a row in kSwitches; the vertical camera switch has none and is
    // set on its own below.
    for (const IntKey& k : kSwitches) this->*k.field = 1;
    m_bKeyboardEnableCameraRotateV = 1;
    m_dKeyboardSpeedIncrease = 30;
    m_dKeyboardPitchIncrease = 10;
    m_dKeyboardYawIncrease = 10;
    m_dKeyboardRollIncrease = 0.2;
    m_dKeyboardRollLevelling = 3;
    m_dKeyboardPitchLevelling = 3;
    m_dJoystickSpeedIncrease = 10;
    m_dJoystickPitchIncrease = 10;
    m_dJoystickYawIncrease = 10;
    m_dJoystickRollIncrease = 0.2;
    m_dJoystickRollLevelling = 5;
    m_dJoystickPitchLevelling = 5;
}

BOOL CFlySettings::Load(const CMemoryIniFile& ini)
{
    BOOL all = 1;
    CString mode;
    if (ini.ReadSection("FLY", "Mode", mode)) {
        // Case is ignored. A name that matches none of the three leaves the mode as it was, yet
        // the key still counts as found.
        for (int m = 0; m < 3; ++m)
            if (strcasecmp(mode, kModeNames[m]) == 0) m_nMode = m;
    } else {
        all = 0;
    }
    // Reads into a local first, so a failed read leaves the field alone and only clears the
    // result.
    auto readInt = [&](const char* key, int& field) {
        int v = 0;
        if (ini.ReadInt("FLY", key, v)) field = v;
        else all = 0;
    };
    auto readDouble = [&](const char* key, double& field) {
        double v = 0;
        if (ini.ReadDouble("FLY", key, v)) field = v;
        else all = 0;
    };
    readInt("ShowFlyParameters", m_bShowFlyParameters);
    for (const DoubleKey& k : kKeyboardRates) readDouble(k.key, this->*k.field);
    for (const IntKey& k : kSwitches) readInt(k.key, this->*k.field);
    // The table loop has already read this key into the horizontal switch and counted its absence,
    // so a failure here need not touch the result.
    int cameraV = 0;
    if (ini.ReadInt("FLY", "KeyboardEnableCameraRotate", cameraV)) m_bKeyboardEnableCameraRotateV = cameraV;
    for (const DoubleKey& k : kIncreases) readDouble(k.key, this->*k.field);
    return all;
}

BOOL CFlySettings::Save(CIniFile& ini) const
{
    BOOL all = 1;
    // The range check keeps the index inside kModeNames. A mode outside it skips this key and
    // makes the result FALSE, but the remaining keys are still written.
    if (m_nMode >= 0 && m_nMode < 3) all &= ini.WriteString("FLY", "Mode", kModeNames[m_nMode]) ? 1 : 0;
    else all = 0;
    // "InteractStatus" is not written: nothing reads it back.
    all &= ini.WriteUInt("FLY", "ShowFlyParameters", unsigned(m_bShowFlyParameters)) ? 1 : 0;
    // The &= does not short-circuit, so one failed write does not stop the later ones. Reducing
    // each answer to 1 or 0 matters because 1 & 2 would turn a nonzero success into 0.
    for (const DoubleKey& k : kKeyboardRates) all &= ini.WriteDouble("FLY", k.key, this->*k.field) ? 1 : 0;
    for (const IntKey& k : kSwitches) all &= ini.WriteUInt("FLY", k.key, unsigned(this->*k.field)) ? 1 : 0;
    for (const DoubleKey& k : kIncreases) all &= ini.WriteDouble("FLY", k.key, this->*k.field) ? 1 : 0;
    return all;
}

VIEWER_API void SetViewerKeyStateProvider(KeyStateProvider provider) { SetKeyStateProvider(provider); }

// Control is settled by its high bit, 0x8000, which means down at this moment; neither the map nor
// the viewer is consulted for it.
BOOL IsFlyKeyDown(int virtualKey, const std::map<int, int>& pressedKeys, CSorvexViewerCtrl* control)
{
    if (virtualKey == VK_CONTROL) return (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0 ? 1 : 0;
    // The count is tested before slot 0 is fetched. A null control, or a viewer in another slot,
    // falls through to the map.
    if (control && CSorvexViewerCtrl::GetViewerCount() > 0 && CSorvexViewerCtrl::GetViewer(0) == control &&
        (GetAsyncKeyState(virtualKey) & 0x8000) != 0) {
        if (control->GetHost()) control->GetHost()->SetFocus();
        return 1;
    }
    // Presence in the map is what counts; the stored value is ignored, so a released key must be
    // erased, not set to 0.
    return pressedKeys.count(virtualKey) ? 1 : 0;
}
