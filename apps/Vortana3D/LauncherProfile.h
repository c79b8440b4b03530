// The launcher's application profile (company "Brevant", application
// "Vortana3D"): a file of its own in the profile folder. It is never
// "Vortana3D.ini", whose mere presence in the profile folder changes what the
// main control and the viewer read.
#pragma once

#include <string>

#include "CString.h"

std::string LauncherProfilePath();
// The profile key's default value: the main window's placement text
// ("%d,%d,%d,%d,%d,%d"), read by the splash too. Empty when none was saved.
CString ReadPlacementText();
bool WritePlacementText(const char* text);
