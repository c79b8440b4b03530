// The viewpoint file that the desktop program hands to the main control: it
// lives in the user's private temporary folder, so no other user can plant
// or read it.
#pragma once

#include "CString.h"

// Full path of the hand-over file "Vortana3DPlugin.v3d"; empty when the
// private temporary folder cannot be had.
CString ViewpointHandOverPath();
