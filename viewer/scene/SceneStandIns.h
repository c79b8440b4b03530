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

// Joystick, mouse and wheel input of the fly mode; the map of keys the host
// reports pressed.
class CFlyInput {
public:
    // Mouse steering of the fly mode: each call is kept as the last of its
    // kind (what the steering will read once it exists).
    struct MouseCall {
        uint32_t flags = 0;
        int x = -1, y = -1;
        int value = 0;
        int count = 0;
    };
    void OnMouseButtonDown(uint32_t flags, int x, int y, CScene*) { Note(m_ButtonDown, flags, x, y, 0); }
    void OnMouseButtonUp(uint32_t flags, int x, int y, CScene*) { Note(m_ButtonUp, flags, x, y, 0); }
    void OnMouseMove(uint32_t flags, int x, int y, CScene*) { Note(m_Move, flags, x, y, 0); }
    void OnMouseWheel(uint32_t flags, int delta, int x, int y, CScene*) { Note(m_Wheel, flags, x, y, delta); }
    // Keys: counted by code; nothing moves yet, so nothing needs drawing.
    BOOL OnKeyDown(int key, int, uint32_t, CScene*)
    {
        ++m_PressedKeys[key];
        return 0;
    }
    BOOL OnKeyUp(int key, int, uint32_t, CScene*)
    {
        ++m_ReleasedKeys[key];
        return 0;
    }
    BOOL OnJoystickMove(uint32_t buttons, uint32_t position, CScene*)
    {
        m_nJoystickButtons = buttons;
        m_nJoystickPosition = position;
        ++m_nJoystickMoves;
        return 0;
    }
    std::map<int, int> m_PressedKeys, m_ReleasedKeys;
    uint32_t m_nJoystickButtons = 0, m_nJoystickPosition = 0;
    int m_nJoystickMoves = 0;
    MouseCall m_ButtonDown, m_ButtonUp, m_Move, m_Wheel;

private:
    static void Note(MouseCall& c, uint32_t flags, int x, int y, int value)
    {
        c = MouseCall{flags, x, y, value, c.count + 1};
    }
};

// Keyboard editing of an identified object: the object last selected.
class CFlyKeyboard {
public:
    BOOL SelectObject(int themeType, CScene*, void* model, const char* themeName, const char* key)
    {
        m_nThemeType = themeType;
        m_pModel = model;
        m_strThemeName = themeName ? themeName : "";
        m_strKey = key ? key : "";
        ++m_nSelections;
        return 1;
    }
    int m_nThemeType = -1;
    void* m_pModel = nullptr;
    std::string m_strThemeName, m_strKey;
    int m_nSelections = 0;
};

// Program VRML theme and its model cache: none loaded.
class CVrmlModelCache {};

// The graphic objects' texture cache slot of one viewer (themes/TextureGl.cpp).
void ResetTextureCache(int slot);

// Movies are recorded by CAviMovie (movie/AviMovie.h); routes, their
// playback and their events live in scene/FlyRoute.h, scene/RouteExecutor.h
// and scene/RouteEvents.h.
