/*
 * Turns joystick, mouse and wheel messages into turn rates and speed changes for the airplane, and
 * passes key presses to the keyboard handler. Speed changes act at once, but turn rates are only
 * stored: joystick rates in CFlyInput until TakeJoystickRates collects and clears them, mouse
 * rates in CMouseDrive until the next move or button message. OnTimer is where they are used: it
 * hands the handler both sources and the pressed-key map. Apart from this, two free functions list
 * the joysticks that SDL finds and describe them in fixed-layout records.
 */
#include "scene/FlyInput.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "SorvexViewerCtrl.h"
#include "scene/Airplane.h"
#include "scene/ProjectSettings.h"
#include "scene/Scene.h"

namespace {

bool InFlyView(CScene* scene) { return scene && scene->GetViewMode() == FLY; }

// Offsets of one step or less count as no deflection.
int DeadZone(int v, int limit) { return v >= -limit && v <= limit ? 0 : v; }

void PutU16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

bool JoystickSubsystem()
{
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) return true;
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

// The capabilities block from what SDL tells of the device: ids, name, the
// 0..65535 axis ranges, polling periods, and the counts of axes and buttons.
void FillCaps(uint8_t caps[404], int index, SDL_Joystick* device)
{
    std::memset(caps, 0, 404);
    PutU16(caps + 0, SDL_JoystickGetDeviceVendor(index));
    PutU16(caps + 2, SDL_JoystickGetDeviceProduct(index));
    const char* name = SDL_JoystickNameForIndex(index);
    if (name) std::strncpy(reinterpret_cast<char*>(caps + 4), name, 31);
    // SDL answers a negative count on failure, which becomes 0 here, and the upper bound keeps k
    // inside rangeAt.
    const uint32_t axes = uint32_t(std::clamp(SDL_JoystickNumAxes(device), 0, 6));
    const uint32_t buttons = uint32_t(std::clamp(SDL_JoystickNumButtons(device), 0, 32));
    // Axes report 0..65535 (x, y, z, then r, u, v).
    const int rangeAt[6] = {36, 44, 52, 72, 80, 88};
    // Each range is a minimum followed by a maximum, and only the maximum is written since the
    // minimum stays 0. The offsets jump from 52 to 72 because the button count and the polling
    // periods occupy bytes 60 to 71.
    for (uint32_t k = 0; k < axes; ++k) PutU32(caps + rangeAt[k] + 4, 65535);
    PutU32(caps + 60, buttons);
    PutU32(caps + 64, 10);    // shortest polling period (ms)
    PutU32(caps + 68, 1000);  // longest
    PutU32(caps + 100, 6);    // most axes
    PutU32(caps + 104, axes);
    PutU32(caps + 108, 32);   // most buttons
}

}  // namespace

// --- mouse driving ---------------------------------------------------------------

void CMouseDrive::Begin(uint32_t button, int x, int y)
{
    m_nButton = button;
    m_nPressX = x;
    m_nPressY = y;
    m_dYawRate = m_dPitchRate = 0;
}

void CMouseDrive::End()
{
    m_nButton = 0;
    m_nPressX = m_nPressY = -1;
    m_dYawRate = m_dPitchRate = 0;
}

BOOL CMouseDrive::GetRates(double& yaw, double& pitch) const
{
    yaw = m_dYawRate;
    pitch = m_dPitchRate;
    return m_nButton == 2 ? 1 : 0;
}

// --- joysticks --------------------------------------------------------------------

int GetJoystickOemName(int id, char name[128])
{
    if (name) name[0] = 0;
    // The subsystem has to run before the devices are counted, so its test stands ahead of
    // SDL_NumJoysticks. The name is already empty by then, so a failure leaves an empty string.
    if (!name || id < 0 || !JoystickSubsystem() || id >= SDL_NumJoysticks()) return 166;
    const char* sdlName = SDL_JoystickNameForIndex(id);
    if (!sdlName || !*sdlName) return 166;
    std::strncpy(name, sdlName, 127);
    name[127] = 0;
    return 0;
}

int EnumJoysticks(int32_t* count, JoystickRecord* records, int capacity)
{
    int written = 0;
    if (JoystickSubsystem() && records && capacity > 0) {
        SDL_JoystickUpdate();
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n && written < capacity; ++i) {
            // Only a device that opens and is attached answers.
            SDL_Joystick* device = SDL_JoystickOpen(i);
            if (!device) continue;
            if (SDL_JoystickGetAttached(device)) {
                JoystickRecord& r = records[written];
                std::memset(&r, 0, sizeof r);
                // The id is the device index, not the record's position: if device 1 of three does
                // not open, the records carry 0 and 2.
                r.id = i;
                GetJoystickOemName(i, r.oemName);
                FillCaps(r.caps, i, device);
                ++written;
            }
            SDL_JoystickClose(device);
        }
    }
    if (count) *count = written;
    return written;
}

// --- the input --------------------------------------------------------------------

CFlyInput::CFlyInput() { ResetJoystick(); }

void CFlyInput::ResetJoystick()
{
    // Positions are reduced to 32 steps, 0 to 31, so 15 is the middle; a stick resting at 32768
    // reads as 16, which the dead zone of one step still takes as centred.
    m_nCentreX = m_nCentreY = 15;
    m_dJoystickYawRate = m_dJoystickPitchRate = 0;
    m_bJoystickFresh = 0;
    std::fill(std::begin(m_ButtonLatches), std::end(m_ButtonLatches), 0);
}

BOOL CFlyInput::OnKeyDown(int key, int repeatCount, uint32_t flags, CScene* scene)
{
    // The keyboard table tests the view itself: Ctrl+F must reach it from
    // the orthographic view.
    if (!scene) return 0;
    return m_Keyboard.OnKeyDown(key, repeatCount, flags, scene, this);
}

BOOL CFlyInput::OnKeyUp(int, int, uint32_t, CScene*) { return 0; }

BOOL CFlyInput::JoystickAxes(uint32_t buttons, uint32_t position, CScene* scene, int& dx, int& dy)
{
    const CFlySettings& fly = scene->GetSettings().m_FlySettings;
    const int ix = int((position & 0xFFFF) >> 11);
    const int iy = int((position >> 16) >> 11);
    dx = DeadZone(int(m_nCentreX) - ix, 1);
    dy = DeadZone(iy - int(m_nCentreY), 1);
    // An x of 0 gives step 0 and dx 15, which is 15/15 of the configured increase; 65535 gives
    // step 31 and dx -16, slightly more than full the other way. A zero centre would divide by
    // zero, hence the test.
    m_dJoystickYawRate = m_nCentreX ? fly.m_dJoystickYawIncrease * dx / m_nCentreX : 0.0;
    m_dJoystickPitchRate = m_nCentreY ? fly.m_dJoystickPitchIncrease * dy / m_nCentreY : 0.0;
    CAirplane& airplane = scene->GetAirplane();
    if (buttons == 1) airplane.SetSpeed(fly.m_dJoystickSpeedIncrease, 0);
    else if (buttons == 2) airplane.SetSpeed(-fly.m_dJoystickSpeedIncrease, 0);
    else return 0;
    return 1;
}

BOOL CFlyInput::OnJoystickMove(uint32_t buttons, uint32_t position, CScene* scene)
{
    if (!InFlyView(scene)) return 0;
    // Cleared before the mode test, so that rates from an earlier message cannot steer once the
    // project has left joystick mode.
    m_dJoystickYawRate = m_dJoystickPitchRate = 0;
    m_bJoystickFresh = 0;
    if (scene->GetSettings().m_FlySettings.m_nMode != CFlySettings::MODE_JOYSTICK) return 0;
    m_bJoystickFresh = 1;
    int dx = 0, dy = 0;
    if (!JoystickAxes(buttons, position, scene, dx, dy)) return 0;
    return scene->GetAirplane().IsMoving() ? 0 : 1;
}

BOOL CFlyInput::OnJoystickButton(uint32_t buttons, uint32_t position, CScene* scene, CSorvexViewerCtrl* control)
{
    if (!InFlyView(scene)) return 0;
    m_dJoystickYawRate = m_dJoystickPitchRate = 0;
    m_bJoystickFresh = 1;
    int dx = 0, dy = 0;
    bool changed = JoystickAxes(buttons, position, scene, dx, dy) != 0;
    for (int b = 0; b < 8; ++b) {
        const bool down = (buttons & (1u << b)) != 0;
        // The latch makes the event fire once per press, however many messages arrive while the
        // button stays down. Bit 2 alone, with buttons equal to 4, is reported as button 3.
        if (down && !m_ButtonLatches[b]) {
            m_ButtonLatches[b] = 1;
            changed = true;
            if (control) {
                const long number = b + 1;
                control->Events().Fire([number](IVortana3DViewerEvents* s) { s->JoystickButtonPressed(number); });
            }
        } else if (!down && m_ButtonLatches[b]) {
            m_ButtonLatches[b] = 0;
            changed = true;
        }
    }
    if (scene->GetSettings().m_bAutoCyclicRoute) {
        // The speed buttons 1 and 2 pressed singly do not start a route; both together make 3 and
        // do.
        if (buttons > 2 && m_RouteExecute) {
            m_RouteExecute(0);
            changed = true;
        }
        if (dx != 0 || dy != 0) {
            scene->GetAirplane().SetRouteMode(0);
            changed = true;
        }
    }
    return changed && !scene->GetAirplane().IsMoving() ? 1 : 0;
}

BOOL CFlyInput::TakeJoystickRates(double& yaw, double& pitch)
{
    yaw = m_dJoystickYawRate;
    pitch = m_dJoystickPitchRate;
    const BOOL fresh = m_bJoystickFresh;
    // Reading uses the rates up, so one joystick message steers one tick at most.
    m_dJoystickYawRate = m_dJoystickPitchRate = 0;
    m_bJoystickFresh = 0;
    return fresh;
}

BOOL CFlyInput::OnMouseButtonDown(uint32_t button, int x, int y, CScene* scene)
{
    if (!InFlyView(scene)) return 0;
    m_MouseDrive.Begin(button, x, y);
    return 1;
}

BOOL CFlyInput::OnMouseButtonUp(uint32_t, int, int, CScene* scene)
{
    if (!InFlyView(scene)) return 0;
    m_MouseDrive.End();
    return 1;
}

BOOL CFlyInput::OnMouseMove(uint32_t flags, int x, int y, CScene* scene)
{
    m_MouseDrive.m_dYawRate = m_MouseDrive.m_dPitchRate = 0;
    if (flags != 2 || m_MouseDrive.m_nButton != 2 || !InFlyView(scene)) return 0;
    const CFlySettings& fly = scene->GetSettings().m_FlySettings;
    // Offsets up to 3 pixels count as none. The rest is scaled by the distance of the press from
    // the left or top edge: pressed at x 400 and moved to 200, dx is 200 and the rate is half the
    // configured increase.
    const int dx = DeadZone(m_MouseDrive.m_nPressX - x, 3);
    const int dy = DeadZone(m_MouseDrive.m_nPressY - y, 3);
    // A press on the window's first column or row has no distance to scale
    // by: no turn on that axis.
    if (m_MouseDrive.m_nPressX != 0)
        m_MouseDrive.m_dYawRate = fly.m_dJoystickYawIncrease * dx / m_MouseDrive.m_nPressX;
    if (m_MouseDrive.m_nPressY != 0)
        m_MouseDrive.m_dPitchRate = fly.m_dJoystickPitchIncrease * dy / m_MouseDrive.m_nPressY;
    return 1;
}

BOOL CFlyInput::OnMouseWheel(uint32_t, int delta, int, int, CScene* scene)
{
    if (!InFlyView(scene)) return 0;
    // The cast restores the sign when the host passes the wheel's 16-bit value unsigned: 65416
    // becomes -120. A delta of 120 gives 4.8 times the speed increase.
    const int16_t d = static_cast<int16_t>(delta);
    scene->GetAirplane().SetSpeed(scene->GetSettings().m_FlySettings.m_dJoystickSpeedIncrease * d * 0.04, 0);
    return 1;
}

BOOL CFlyInput::OnTimer(CScene* scene)
{
    if (!scene) return 0;
    const int mode = scene->GetViewMode();
    if (mode == FLY) {
        m_Keyboard.OnTick(scene, this, &m_MouseDrive, m_PressedKeys);
        return 1;
    }
    return mode == ORTHO ? 1 : 0;
}
