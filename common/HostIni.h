// Program ini files ("Vortana3D.ini", "Vortana3DViewer.ini"). A read-only
// copy may ship beside the program; the user's own copy lives in the profile
// folder and wins when present. Nothing is remembered between calls.
#pragma once

#include "CString.h"

// The profile copy of `fileName` when it exists, else the copy beside the
// running program (which may not exist either).
CString HostIniPath(const char* fileName);
// Where writes go: always the profile copy.
CString HostIniWritePath(const char* fileName);
// The folder of the running program's executable, with a trailing '/'.
CString HostProgramFolder();
// The full path of the running program's executable.
CString HostProgramPath();
