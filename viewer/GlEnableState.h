// One process-wide snapshot of the on/off state of 49 OpenGL capabilities,
// saved once with the viewer's context current and restored after outside
// code has drawn into that context.
#pragma once

#include "GlHeaders.h"

class CGlEnableState {
public:
    static constexpr int kCount = 49;
    // Records glIsEnabled of every capability.
    static void Save();
    // Enables the recorded ones and disables the others, in list order.
    static void Restore();
    // The capability at index i of the list and its recorded flag.
    static GLenum GetCapability(int i);
    static int GetFlag(int i);
};
