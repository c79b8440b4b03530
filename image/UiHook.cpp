/*
 * Keeps one process-wide set of interface callbacks behind a mutex; readers take a copy and call
 * through it after the lock is released.
 */
#include "UiHook.h"

#include <mutex>

namespace qzimage {

namespace {
std::mutex g_hookLock;
QzimageUiHook g_hook{};
}  // namespace

QzimageUiHook CurrentUiHook()
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_hook;
}

void ShowMessage(const char* text, const char* title)
{
    // A callback may therefore register another hook without deadlock.
    const QzimageUiHook hook = CurrentUiHook();
    if (hook.messageBox) hook.messageBox(hook.context, text, title);
}

}  // namespace qzimage

extern "C" __attribute__((visibility("default"))) void QzimageUi_SetHook(const QzimageUiHook* hook)
{
    std::lock_guard<std::mutex> lock(qzimage::g_hookLock);
    // Null clears the set.
    qzimage::g_hook = hook ? *hook : QzimageUiHook{};
}
