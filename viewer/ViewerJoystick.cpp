// The joystick of the control, through SDL's joystick subsystem: listing,
// the choice among several, capture, and the polling that turns the device's
// state into OnJoystickMove (x and y scaled to 0..65535 in the low and high
// word, buttons as bits).
#include <SDL.h>

#include "SorvexViewerCtrl.h"
#include "scene/FlyInput.h"

namespace {

// The most joysticks listed, as the fly input's list holds.
constexpr int kMaxJoysticks = 16;

CSorvexViewerCtrl::JoystickChooser g_chooser;

struct JoystickEntry {
    int index;          // SDL device index
    SDL_JoystickID id;  // instance id
    CString name;
};

bool SubsystemUp()
{
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) return true;
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

// The joysticks that answer, as the fly input lists them.
std::vector<JoystickEntry> ListJoysticks()
{
    std::vector<JoystickEntry> list;
    JoystickRecord records[kMaxJoysticks];
    int32_t count = 0;
    EnumJoysticks(&count, records, kMaxJoysticks);
    for (int i = 0; i < count; ++i) {
        const int index = records[i].id;
        list.push_back({index, SDL_JoystickGetDeviceInstanceID(index), CString(records[i].oemName)});
    }
    return list;
}

uint32_t Scale(Sint16 axis) { return static_cast<uint32_t>(static_cast<int>(axis) + 32768); }

}  // namespace

void CSorvexViewerCtrl::SetJoystickChooser(JoystickChooser chooser) { g_chooser = std::move(chooser); }

void CSorvexViewerCtrl::ReleaseJoystick()
{
    if (m_joystick) SDL_JoystickClose(static_cast<SDL_Joystick*>(m_joystick));
    m_joystick = nullptr;
}

BOOL CSorvexViewerCtrl::SetupJoystick(BOOL messages)
{
    auto warn = [&](const char* text) {
        // Each of these messages carries the information mark.
        if (messages && m_host) m_host->InformationBox(text);
    };
    if (!SubsystemUp()) {
        warn("Warning!\nThe joystick driver is not present.");
        return FALSE;
    }
    SDL_JoystickUpdate();
    const std::vector<JoystickEntry> list = ListJoysticks();
    if (list.empty()) {
        warn("Warning!\nJoystick not found!");
        return FALSE;
    }
    int chosen = -1;
    if (list.size() == 1) {
        chosen = 0;
    } else if (g_chooser) {
        std::vector<CString> names;
        for (const JoystickEntry& e : list) names.push_back(e.name);
        chosen = g_chooser(names);
    }
    if (chosen < 0 || chosen >= static_cast<int>(list.size())) return FALSE;
    const JoystickEntry entry = list[chosen];
    m_joystickId = static_cast<int32_t>(entry.id);
    ReleaseJoystick();
    // The device may have gone since it was listed: its index then names
    // another device or none.
    SDL_Joystick* device = nullptr;
    if (entry.index < SDL_NumJoysticks() && SDL_JoystickGetDeviceInstanceID(entry.index) == entry.id)
        device = SDL_JoystickOpen(entry.index);
    if (!device || !SDL_JoystickGetAttached(device)) {
        if (device) SDL_JoystickClose(device);
        warn("Warning!\nThe specified joystick is not connected to the system.");
        return FALSE;
    }
    m_joystick = device;
    m_joystickButtons = 0;
    m_joystickPosition = 0xFFFFFFFFu;
    return TRUE;
}

void CSorvexViewerCtrl::PollJoystick()
{
    if (!m_joystick) return;
    SDL_Joystick* device = static_cast<SDL_Joystick*>(m_joystick);
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(device)) {
        ReleaseJoystick();
        return;
    }
    uint32_t buttons = 0;
    const int n = std::min(SDL_JoystickNumButtons(device), 32);
    for (int b = 0; b < n; ++b)
        if (SDL_JoystickGetButton(device, b)) buttons |= 1u << b;
    const uint32_t x = SDL_JoystickNumAxes(device) > 0 ? Scale(SDL_JoystickGetAxis(device, 0)) : 32768;
    const uint32_t y = SDL_JoystickNumAxes(device) > 1 ? Scale(SDL_JoystickGetAxis(device, 1)) : 32768;
    const uint32_t position = (x & 0xFFFF) | ((y & 0xFFFF) << 16);
    // A button pressed or released is a button message: it fires the button
    // events and runs the route button.
    const bool buttonsChanged = buttons != m_joystickButtons;
    m_joystickButtons = buttons;
    m_joystickPosition = position;
    if (buttonsChanged) OnJoystickButton(buttons, position);
    // A move goes out every polling period, changed or not: a stick held off
    // centre keeps turning and a held speed button keeps stepping.
    OnJoystickMove(buttons, position);
}
