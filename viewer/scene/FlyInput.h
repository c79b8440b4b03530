// Flight input of one viewer: the keys the host reports held, the joystick,
// mouse driving and the wheel. The keyboard handler it owns turns all of it
// into airplane moves on every render-timer tick. Everything acts only in
// fly view.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "scene/FlyKeyboard.h"

using BOOL = int;

class CScene;
class CSorvexViewerCtrl;

// Steering by the mouse: the press that started it and the turn rates of the
// last move.
class CMouseDrive {
public:
    void Begin(uint32_t button, int x, int y);
    void End();
    // Copies the rates out; TRUE while the right button alone drives.
    BOOL GetRates(double& yaw, double& pitch) const;
    uint32_t m_nButton = 0;
    int m_nPressX = -1, m_nPressY = -1;
    double m_dYawRate = 0, m_dPitchRate = 0;
};

// One record of EnumJoysticks: 4 + 128 + 404 = 536 bytes.
#pragma pack(push, 1)
struct JoystickRecord {
    int32_t id;
    char oemName[128];
    // The capabilities block: manufacturer and product ids (2 x 16 bits),
    // product name (32 bytes), the axis ranges, polling periods, counts of
    // axes and buttons, registry key and driver names; what SDL cannot tell
    // stays zero.
    uint8_t caps[404];
};
#pragma pack(pop)
static_assert(sizeof(JoystickRecord) == 536, "joystick record layout");

// Lists the joysticks SDL sees: writes the count and then at most `capacity`
// records. Answers the count written.
int EnumJoysticks(int32_t* count, JoystickRecord* records, int capacity);
// The device name of joystick `id` (0-based device index) into name (128
// bytes); 0 on success, 166 when the id is out of range or has no name.
int GetJoystickOemName(int id, char name[128]);

class CFlyInput {
public:
    CFlyInput();

    BOOL OnKeyDown(int key, int repeatCount, uint32_t flags, CScene* scene);
    BOOL OnKeyUp(int key, int repeatCount, uint32_t flags, CScene* scene);
    // Buttons as bits; x in the low and y in the high 16 bits, each 0..65535.
    BOOL OnJoystickMove(uint32_t buttons, uint32_t position, CScene* scene);
    BOOL OnJoystickButton(uint32_t buttons, uint32_t position, CScene* scene, CSorvexViewerCtrl* control);
    BOOL OnMouseButtonDown(uint32_t button, int x, int y, CScene* scene);
    BOOL OnMouseButtonUp(uint32_t button, int x, int y, CScene* scene);
    BOOL OnMouseMove(uint32_t flags, int x, int y, CScene* scene);
    BOOL OnMouseWheel(uint32_t flags, int delta, int x, int y, CScene* scene);
    BOOL OnTimer(CScene* scene);
    // Copies the joystick rates out and answers whether they were fresh; the
    // rates and the flag are cleared.
    BOOL TakeJoystickRates(double& yaw, double& pitch);
    void ResetJoystick();

    // The pressed-key map, filled by the host's key reports of the first viewer.
    void KeyPressed(int key) { m_PressedKeys[key] = 1; }
    void KeyReleased(int key) { m_PressedKeys.erase(key); }
    const std::map<int, int>& GetPressedKeys() const { return m_PressedKeys; }

    CFlyKeyboard& GetKeyboard() { return m_Keyboard; }
    CMouseDrive& GetMouseDrive() { return m_MouseDrive; }

    // What a joystick button beyond speed asks of the viewer when the project
    // cycles routes: run the route (repetition mode 0). The control sets it.
    std::function<void(long repetitionMode)> m_RouteExecute;

    uint16_t m_nCentreX = 15, m_nCentreY = 15;
    double m_dJoystickYawRate = 0, m_dJoystickPitchRate = 0;
    int m_bJoystickFresh = 0;
    int m_ButtonLatches[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::map<int, int> m_PressedKeys;

private:
    // Steps 1 and 3 to 5 of a joystick message: rates, then speed by the
    // buttons; FALSE for buttons other than exactly 1 or 2.
    BOOL JoystickAxes(uint32_t buttons, uint32_t position, CScene* scene, int& dx, int& dy);

    CFlyKeyboard m_Keyboard;
    CMouseDrive m_MouseDrive;
};
