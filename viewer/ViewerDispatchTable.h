// The invoke table of the viewer control: every member of its automation
// interface in the interface's order, with its dispatch id, name, kind,
// types and the common rules the invoke layer applies before and after the
// member's own body (project guard with trace, FLY-only, project-modified
// mark, rendering target made current). The enumerations of the type
// library are here too.
#pragma once

#include <cstdint>
#include <functional>

#include "Dispatch.h"

namespace viewer_dispatch {

// Kinds of the entries.
enum class MemberKind : uint8_t { Property, Method, IndexedProperty, Unused };

// Type letters of results and parameters: 'L' long, 'S' short, 'D' double,
// 'B' BOOL, 'T' text, 'P' dispatch, 'l' long by reference, 'd' double by
// reference, 'V' no result.
// Rules of one access (get, put or call):
enum : uint8_t {
    kNoRule = 0,
    kProject = 1,          // a project must be loaded, else the failure answer and a trace
    kFlyOnly = 2,          // and the view mode must be FLY
    kMarksModified = 4,    // the project-modified flag is set after the body
    kInTarget = 8,         // the rendering target is current around the body
    kFailMinusOne = 16,    // the failure answer of a long is -1 instead of 0
};

struct MemberInfo {
    DISPID id;
    const char* name;
    MemberKind kind;
    char type;            // property type or method result
    const char* params;   // index parameters of a property, parameters of a method
    bool readOnly;        // properties: a put answers kSetNotSupported
    uint8_t getRules;     // properties' get; methods' call
    uint8_t putRules;
};

// The answer to a put on a read-only property (the control error "set not
// supported", 383).
constexpr HRESULT kSetNotSupported = static_cast<HRESULT>(0x800A017Fu);

// The 176 entries in the interface's order (ids 102 and 103 are unused
// entries).
const MemberInfo* Members();
int MemberCount();
// The entry of an id (null for none); a direct index, no search.
const MemberInfo* FindMember(DISPID id);

// The events of the control: id, name and parameter names.
struct EventInfo {
    DISPID id;
    const char* name;
    const char* params;   // type letters
    const char* paramNames;
};
const EventInfo* Events();
int EventCount();

// The trace hook of the viewer's failure paths (source name, method name).
// Tests install a recorder; without one only the platform's hook runs.
void SetTraceRecorder(std::function<void(const char* source, const char* method)> recorder);
void Trace(const char* source, const char* method);

}  // namespace viewer_dispatch

// Enumerations of the type library (32-bit values).
enum FlyModeValue : int32_t { KEYBOARD = 0, JOYSTICK = 1, MOUSE = 2 };
enum FlyInteractStatusValue : int32_t { FLYNULL = 0, FLYIDENTIFY = 1 };
enum OrthoInteractStatusValue : int32_t {
    PANNING = 0, ROTATE = 1, ZOOMIN = 2, ZOOMOUT = 3, ZOOMWINDOW = 4, ROTATEPANNING = 5, ZOOMINOUT = 6,
    ZOOMWINDOWOUT = 7, DINAMICPANNING = 8, DINAMICZOOMINOUT = 9, ORTHOIDENTIFY = 16
};
enum ParameterType : int32_t { PARAMETER_FOG = 0, PARAMETER_SCENELIGHT = 1, PARAMETER_QUALITY = 2 };
enum IdentifyThemeType : int32_t {
    THEMES_NULL = 0, THEMES_TIN = 1, THEMES_DRAPE = 2, THEMES_BUILDINGS = 3, THEMES_LABELS = 4, THEMES_LIGHTS = 5,
    THEMES_VRMLOBJECTS = 6, THEMES_VECTORS = 7, THEMES_GRAPHICS = 8
};
// ViewModeValue is the project settings' (scene/ProjectSettings.h); the route
// enumerations are the fly route's (scene/FlyRoute.h).
