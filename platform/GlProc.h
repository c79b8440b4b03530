// The lookup of OpenGL entry points beyond OpenGL 1.1. Whoever makes the
// OpenGL context current installs the lookup of that context's driver (EGL,
// Qt); code that needs an extension asks through here and never names the
// window system.
#pragma once

using GlProc = void (*)();
using GlProcLookup = GlProc (*)(const char* name);

// The entry point of that name, or nullptr when none is known or no lookup
// has been installed.
GlProc GetGlProcAddress(const char* name);
// Installs the lookup; nullptr removes it.
void SetGlProcAddress(GlProcLookup lookup);
