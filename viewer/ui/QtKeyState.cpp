/*
 * Translates Qt key codes to Windows virtual-key codes and keeps one bit per code, set on press
 * and cleared on release. Events and queries meet only in that bitset, under one mutex, and
 * queries reach it once the provider is installed.
 */
#include "QtKeyState.h"

#include <Qt>
#include <atomic>
#include <bitset>
#include <mutex>

#include "scene/FlySettings.h"

namespace {

std::mutex g_mutex;
std::bitset<256> g_down;

}  // namespace

int VirtualKeyFromQt(int k)
{
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
    // The three ranges run in step in both numberings, so an offset is enough: F5 lies 4 past
    // Key_F1 and gives VK_F1 + 4.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Return:
    // Both keys share one bit, so releasing either clears it.
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Slash: return VK_DIVIDE;
    default: return 0;
    }
}

void QtKeyChanged(int qtKey, bool down)
{
    const int vk = VirtualKeyFromQt(qtKey);
    // Drops keys without a code, which arrive as 0.
    if (vk <= 0 || vk >= 256) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_down.set(size_t(vk), down);
}

void QtKeysReleased()
{
    // A release that goes to another window never arrives here, and its bit would otherwise stay
    // set.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_down.reset();
}

bool QtVirtualKeyDown(int vk)
{
    // Codes outside 1 to 255 count as up; bitset::test would throw from 256 on.
    if (vk <= 0 || vk >= 256) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_down.test(size_t(vk));
}

void InstallQtKeyState() { SetViewerKeyStateProvider(&QtVirtualKeyDown); }
