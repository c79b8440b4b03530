// The tunable rates and switches of fly-mode navigation, kept in section
// "FLY" of the project file beside the airplane's own keys, and the key-state
// query of the keyboard handler.
#pragma once

#include <map>

#include "KeyState.h"

#ifndef VIEWER_API
#define VIEWER_API __attribute__((visibility("default")))
#endif

using BOOL = int;

class CMemoryIniFile;
class CIniFile;
class CSorvexViewerCtrl;

class CFlySettings {
public:
    enum { MODE_KEYBOARD = 0, MODE_JOYSTICK = 1, MODE_MOUSE = 2 };

    CFlySettings() { SetDefaults(); }
    void SetDefaults();
    // TRUE only when every key was there; missing keys keep their values.
    BOOL Load(const CMemoryIniFile& ini);
    // TRUE only when every key was written.
    BOOL Save(CIniFile& ini) const;

    int m_nMode;
    int m_bShowFlyParameters;
    double m_dKeyboardCameraRotate;
    double m_dKeyboardAirplaneRotate;
    double m_dKeyboardTraslateUpDown;
    double m_dKeyboardTraslateLeftRight;
    double m_dKeyboardTraslateForwardBackward;
    int m_bKeyboardEnableFlyMode;
    int m_bKeyboardEnableSpeed;
    int m_bKeyboardEnableReset;
    int m_bKeyboardEnablePause;
    int m_bKeyboardEnableDriving;
    int m_bKeyboardEnableQuality;
    int m_bKeyboardEnableRoute;
    int m_bKeyboardEnableFog;
    int m_bKeyboardEnableSceneLight;
    int m_bKeyboardEnableCameraRotateV;
    int m_bKeyboardEnableCameraRotateH;
    int m_bKeyboardEnableAirplaneTraslate;
    int m_bKeyboardEnableAirplaneRotate;
    double m_dKeyboardSpeedIncrease;
    double m_dKeyboardPitchIncrease;
    double m_dKeyboardYawIncrease;
    double m_dKeyboardRollIncrease;
    double m_dKeyboardRollLevelling;
    double m_dKeyboardPitchLevelling;
    double m_dJoystickSpeedIncrease;
    double m_dJoystickPitchIncrease;
    double m_dJoystickYawIncrease;
    double m_dJoystickRollIncrease;
    double m_dJoystickRollLevelling;
    double m_dJoystickPitchLevelling;
};

// Control: the asynchronous state. Other keys: only the viewer in slot 0 of
// the viewer table reads the asynchronous state (and takes the focus when it
// finds the key down); then the map of keys the host reported pressed.
BOOL IsFlyKeyDown(int virtualKey, const std::map<int, int>& pressedKeys, CSorvexViewerCtrl* control);

// The key-state provider of the viewer library (its own copy of the
// platform's); the desktop host and tests set it.
VIEWER_API void SetViewerKeyStateProvider(KeyStateProvider provider);
