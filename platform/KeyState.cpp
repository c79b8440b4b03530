/*
 * Asks the provider held in an atomic pointer; a held key returns 0x8000 as int16_t, which is
 * negative.
 */
#include "KeyState.h"

#include <atomic>

namespace {
std::atomic<KeyStateProvider> g_keyState{nullptr};
}

void SetKeyStateProvider(KeyStateProvider provider) { g_keyState.store(provider, std::memory_order_release); }

int16_t GetAsyncKeyState(int virtualKey)
{
    KeyStateProvider p = g_keyState.load(std::memory_order_acquire);
    return p && p(virtualKey) ? int16_t(0x8000) : int16_t(0);
}
