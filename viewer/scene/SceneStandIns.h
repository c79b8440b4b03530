// The parts of the scene that later work fills in, each answering "nothing
// there": no route, no sky picture, no themes, no weather. Each keeps the
// name and calls its real class will have, so the owner replaces it in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CString.h"
#include "scene/Environment.h"
#include "scene/EnvironmentSettings.h"
#include "scene/Matrix4f.h"
#include "scene/Meteo.h"
#include "themes/GlFont.h"

using BOOL = int;

class CProject;
class CProjectSettings;
class CMemoryIniFile;
class CIniFile;
class CSceneExtents;
class CAirplane;
class CScene;

// Fly input (joystick, mouse driving, wheel, keys) lives in scene/FlyInput.h.
#include "scene/FlyInput.h"

// VRML themes, their objects and model cache live in themes/VrmlObjects.h.

// The graphic objects' texture cache slot of one viewer (themes/TextureGl.cpp).
void ResetTextureCache(int slot);

// Movies are recorded by CAviMovie (movie/AviMovie.h); routes, their
// playback and their events live in scene/FlyRoute.h, scene/RouteExecutor.h
// and scene/RouteEvents.h.
