// The registered user-interface callbacks (window capture, clipboard,
// message boxes), copied under a lock so callers on any thread see a whole
// set.
#pragma once

#include "Qzimage.h"

namespace qzimage {

// A copy of the registered hook; all members null when none is registered.
QzimageUiHook CurrentUiHook();
void ShowMessage(const char* text, const char* title);

}  // namespace qzimage
