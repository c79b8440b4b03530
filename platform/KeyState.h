// The state of keyboard keys by Windows virtual-key code. The desktop host
// feeds it from its window toolkit, tests inject their own; without a
// provider every key reads as up.
#pragma once

#include <cstdint>

// Virtual-key codes used by the navigation code.
enum : int {
    VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
    VK_PAUSE = 0x13, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
    VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D,
    VK_DELETE = 0x2E, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
};

// True while the key is held.
using KeyStateProvider = bool (*)(int virtualKey);
void SetKeyStateProvider(KeyStateProvider provider);
// The Windows form: the high bit (0x8000) set while the key is down.
int16_t GetAsyncKeyState(int virtualKey);
