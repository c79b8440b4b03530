/*
 * Describes each member and event of the control as constant data and finds a member's row by its
 * dispatch id. The invoke layer takes a row from FindMember, converts the arguments by its
 * letters, and lets its rules decide whether the call is admitted and what happens around the
 * body. The rows stand in the same order as the bindings of that layer, ids 1 to 174 first and
 * then -501 and -552, so both lists have to change together. The one piece of state that can
 * change is the trace recorder, which Trace calls after TraceError.
 */
#include "ViewerDispatchTable.h"

#include <array>

#include "Trace.h"

namespace viewer_dispatch {

namespace {

// Short names for the kind column. They are not the quoted letters of the type and parameter
// columns: P here marks a property, while 'P' there is an IDispatch pointer.
constexpr MemberKind P = MemberKind::Property;
constexpr MemberKind M = MemberKind::Method;
// Its parameters are the index. A put takes the new value after them, so ModelShowTexture with
// "TT" is written with three arguments.
constexpr MemberKind I = MemberKind::IndexedProperty;
// Keeps the place of an id that has no member, so that the position of later rows still follows
// from their id.
constexpr MemberKind U = MemberKind::Unused;

// Without a loaded project the body does not run and the host gets the failure answer of the row's
// type.
constexpr uint8_t G = kProject;                    // guarded
// The project is marked as modified only after the body has run, so a refused put leaves the mark
// alone.
constexpr uint8_t GM = kProject | kMarksModified;  // guarded, marks modified
// The scene also has to be in the FLY view mode: FlyCameraVAngle is refused in another mode even
// with a project loaded.
constexpr uint8_t F = kProject | kFlyOnly;
// The body runs after MakeTargetCurrent, and the target is released afterwards if it was made
// current.
constexpr uint8_t GT = kProject | kInTarget;
// The member runs in any state. It also fills the put column of methods and read-only properties,
// where no put gets as far as the rules.
constexpr uint8_t N = kNoRule;

// Columns: id, name, kind, type, parameters, read-only, get/call rules, put rules.
const MemberInfo kMembers[] = {
    {1, "ProjectModelNumber", P, 'L', "", true, G, N},
    {2, "SkyImage", P, 'T', "", false, G, GM},
    {3, "SunAzimuth", P, 'D', "", false, G, GM},      // the get is also a freehand command
    {4, "SunElevation", P, 'D', "", false, G, G},     // get and put are also freehand commands
    {5, "SunShow", P, 'B', "", false, G, GM},
    {6, "MoonImage", P, 'T', "", false, G, GM},
    {7, "MoonAzimuth", P, 'D', "", false, G, GM},
    {8, "MoonElevation", P, 'D', "", false, G, GM},
    {9, "MoonShow", P, 'B', "", false, G, GM},
    {10, "StarsShow", P, 'B', "", false, G, GM},
    {11, "StarsDensity", P, 'D', "", false, G, GM},
    {12, "FogDensity", P, 'D', "", false, G, GM},
    {13, "SceneLight", P, 'D', "", false, G, GM},
    {14, "ProjectViewMode", P, 'L', "", false, N, N},
    {15, "ProjectZFactor", P, 'D', "", false, G, GM},
    {16, "MovieIsStarted", P, 'B', "", true, N, N},
    {17, "ShowFlyParameters", P, 'B', "", false, G, G},
    {18, "FlyMode", P, 'L', "", false, G | kFailMinusOne, GM},
    {19, "FlyPause", P, 'B', "", false, G, G},
    {20, "FlyAirplaneSpeed", P, 'D', "", false, G, GM},
    {21, "FlyKeyboardCameraRotate", P, 'D', "", false, G, GM},
    {22, "FlyKeyboardAirplaneRotate", P, 'D', "", false, G, GM},
    {23, "FlyKeyboardTraslateUpDown", P, 'D', "", false, G, GM},
    {24, "FlyKeyboardTraslateLeftRight", P, 'D', "", false, G, GM},
    {25, "FlyKeyboardTraslateForwBackw", P, 'D', "", false, G, GM},
    {26, "KeyboardEnableViewMode", P, 'B', "", false, G, GM},
    {27, "FlyKeyboardEnableFlyMode", P, 'B', "", false, G, GM},
    {28, "FlyKeyboardEnableSpeed", P, 'B', "", false, G, GM},
    {29, "FlyKeyboardEnableReset", P, 'B', "", false, G, GM},
    {30, "FlyKeyboardEnablePause", P, 'B', "", false, G, GM},
    {31, "FlyKeyboardEnableDriving", P, 'B', "", false, G, GM},
    {32, "FlyKeyboardEnableQuality", P, 'B', "", false, G, GM},
    {33, "KeyboardEnableZFactor", P, 'B', "", false, G, GM},
    {34, "KeyboardEnableSceneLight", P, 'B', "", false, G, GM},
    {35, "FlyKeyboardEnableRoute", P, 'B', "", false, G, GM},
    {36, "FlyKeyboardEnableFog", P, 'B', "", false, G, GM},
    {37, "FlyKeyboardEnableCameraRotate", P, 'B', "", false, G, GM},
    {38, "FlyKeyboardEnableAirplaneTrasl", P, 'B', "", false, G, GM},
    {39, "FlyKeyboardEnableAirplaneRotate", P, 'B', "", false, G, GM},
    {40, "FlyInteractStatus", P, 'L', "", false, N, N},
    {41, "OrthoInteractStatus", P, 'L', "", false, N, N},
    {42, "TimerEnabled", P, 'B', "", false, N, N},
    {43, "FlyAirplaneElevation", P, 'D', "", false, F, F},
    {44, "FlyCameraVAngle", P, 'D', "", false, F, F},
    {45, "FlyCameraHAngle", P, 'D', "", false, F, F},
    {46, "OverviewPath", P, 'T', "", true, G, N},
    {47, "ViewPointsInfo", P, 'T', "", true, G, N},
    {48, "CopyrightLabel", P, 'T', "", false, N, N},
    {49, "AttitudeXPos", P, 'D', "", false, N, N},
    {50, "AttitudeYPos", P, 'D', "", false, N, N},
    {51, "AttitudeZPos", P, 'D', "", false, N, N},
    {52, "AttitudeHeading", P, 'D', "", false, N, N},
    {53, "AttitudeRoll", P, 'D', "", false, N, N},
    {54, "AttitudePitch", P, 'D', "", false, N, N},
    {55, "AttitudeCameraVAngle", P, 'D', "", false, N, N},
    {56, "AttitudeCameraHAngle", P, 'D', "", false, N, N},
    {57, "RoutePercent", P, 'D', "", false, N, N},
    {58, "MaxZenithAngle", P, 'D', "", false, G, G},
    {59, "ErrorsNumber", P, 'L', "", true, N, N},
    {60, "IdentifyMode", P, 'L', "", false, N, N},
    {61, "GetFlightAttitude", M, 'B', "dddddddd", false, F, N},
    {62, "SetFlightAttitude", M, 'B', "DDDDDDDD", false, F | kMarksModified, N},
    {63, "SetFocus", M, 'V', "", false, N, N},
    {64, "AttachAttitude", M, 'V', "P", false, N, N},
    {65, "AttachHeading", M, 'V', "P", false, N, N},
    {66, "AttachAltimeter", M, 'V', "P", false, N, N},
    {67, "AttachAirspeed", M, 'V', "P", false, N, N},
    {68, "ProjectLoad", M, 'B', "TB", false, N, N},
    {69, "ProjectUnload", M, 'B', "", false, N, N},
    {70, "ProjectSaveSettings", M, 'B', "", false, N, N},
    {71, "ProjectAddModel", M, 'B', "TT", false, G, N},
    {72, "ProjectRemoveModel", M, 'B', "T", false, G, N},
    {73, "MovieStart", M, 'B', "TLLLTLBBLLLL", false, N, N},
    {74, "MovieStop", M, 'B', "", false, N, N},
    {75, "ViewSave", M, 'B', "T", false, N, N},
    {76, "ViewSaveEx", M, 'B', "LLT", false, N, N},
    {77, "ViewpointSave", M, 'B', "T", false, G, N},
    {78, "ViewpointLoad", M, 'B', "TB", false, G, N},
    {79, "RouteUnload", M, 'B', "", false, N, N},
    {80, "RouteExecute", M, 'B', "L", false, G, N},
    {81, "OrthoReset", M, 'B', "", false, N, N},
    {82, "FlyReset", M, 'B', "", false, G, N},
    {83, "FlyResetCamera", M, 'B', "", false, G, N},
    {84, "FlyResetAirplanePosition", M, 'B', "", false, G, N},
    {85, "FlyResetAirplaneAngles", M, 'B', "", false, G, N},
    {86, "FlyResetAirplaneAnglesToCamera", M, 'B', "", false, N, N},
    {87, "FlySetAirplanePosition", M, 'B', "DDD", false, G, N},
    {88, "FlySetAirplaneAngles", M, 'B', "DDD", false, G, N},
    {89, "FlySetAirplane", M, 'B', "DDDDDD", false, G, N},
    {90, "FlyGetAirplane", M, 'B', "dddddd", false, G, N},
    {91, "FlyGetAirplanePosition", M, 'B', "ddd", false, G, N},
    {92, "FlyGetAirplaneAngles", M, 'B', "ddd", false, G, N},
    {93, "FlySetCameraAngles", M, 'B', "DD", false, G, N},
    {94, "FlyGetCameraAngles", M, 'B', "dd", false, G, N},
    {95, "FlyAnimate", M, 'B', "DDDDDDDDB", false, N, N},
    {96, "CancelQueryUnload", M, 'V', "", false, N, N},
    {97, "RouteLoad", M, 'B', "TTLDTLLDTLDTLDTLDTLDTT", false, N, N},
    {98, "AttachOverview", M, 'V', "P", false, N, N},
    {99, "ImageSize", M, 'B', "Tll", false, N, N},
    {100, "KeyPressed", M, 'V', "L", false, N, N},
    {101, "KeyReleased", M, 'V', "L", false, N, N},
    {102, "", U, 'V', "", false, N, N},
    {103, "", U, 'V', "", false, N, N},
    {104, "Qzpri3", M, 'B', "TTTB", false, N, N},
    {105, "RenderingSetWindow", M, 'B', "", false, N, N},
    {106, "RenderingSetBitmap", M, 'B', "LLL", false, N, N},
    {107, "SaveView2Qzimage", M, 'B', "LLLDDDDDDDD", false, N, N},
    {108, "GetProjectExtents", M, 'B', "dddddd", false, G, N},
    {109, "DoIdentify", M, 'T', "LLLLDDDDDDDD", false, G, N},
    {110, "ViewSaveTiled", M, 'B', "TLLL", false, N, N},
    {111, "SetMinRequestTextureChange", M, 'V', "LL", false, N, N},
    {112, "ProjectLoadFromInternet", M, 'B', "T", false, N, N},
    {113, "TinEvaluate", M, 'D', "DD", false, G, N},
    {114, "GraphicsCreateFacades", M, 'B', "TTTTT", false, G, N},
    {115, "GraphicsCreateViaduct", M, 'B', "TTDDDTTTTTTTTDDDDDDDDDT", false, G, N},
    {116, "EventObjectSetPos", M, 'B', "TDDDDDDDDD", false, G, N},
    {117, "EventObjectGetPos", M, 'B', "Tddddddddd", false, G, N},
    {118, "EventObjectSetDefaultColor", M, 'B', "TLLLL", false, N, N},  // also the freehand colour command
    {119, "EventObjectGetDefaultColor", M, 'B', "Tllll", false, G, N},
    {120, "GraphicsCreateSea", M, 'B', "TTTDD", false, G, N},
    {121, "EventObjectSetTimeController", M, 'B', "TPd", false, G, N},
    {122, "GraphicsCreateWood", M, 'B', "TTLDDTLLLL", false, G, N},
    {123, "EventObjectGetExtents", M, 'B', "Tdddddd", false, G, N},
    {124, "Qzpri4", M, 'V', "TBB", false, N, N},
    {125, "IdentifyTerrain", M, 'B', "LLddd", false, N, N},
    {126, "GetIDispatch", M, 'P', "", false, N, N},
    {127, "BeginModelShowOverlayVectors", M, 'B', "T", false, G, N},
    {128, "AddModelShowOverlayVectors", M, 'B', "TT", false, G, N},
    {129, "EndModelShowOverlayVectors", M, 'B', "T", false, G, N},
    {130, "POIadd", M, 'B', "LDDDDDTSSSS", false, G, N},
    {131, "POIremove", M, 'B', "L", false, G, N},
    {132, "StaticLinesCreate", M, 'D', "TTSSSSSDD", false, N, N},
    {133, "StaticLinesRemove", M, 'V', "", false, G, N},
    {134, "VisibilityRaysCreate", M, 'B', "DDDSSSSDDSSSS", false, N, N},
    {135, "VisibilityRaysRemove", M, 'V', "", false, N, N},
    {136, "RasterOverlay", M, 'B', "TLTTTLLT", false, N, N},
    {137, "POIaddHBITMAP", M, 'B', "LDDDDDLSSSS", false, G, N},
    {138, "ProjectModelPath", I, 'T', "L", true, G, N},
    {139, "ProjectModelName", I, 'T', "L", true, G, N},
    {140, "ModelTextureName", I, 'T', "TL", true, G, N},
    {141, "ModelTextureNumber", I, 'L', "T", true, G, N},
    {142, "ModelBuildingsNumber", I, 'L', "T", true, G, N},
    {143, "ModelBuildingsName", I, 'T', "TL", true, G, N},
    {144, "ModelLightsNumber", I, 'L', "T", true, G, N},
    {145, "ModelLightsName", I, 'T', "TL", true, G, N},
    {146, "ModelLabelsNumber", I, 'L', "T", true, G, N},
    {147, "ModelLabelsName", I, 'T', "TL", true, G, N},
    {148, "ModelVRMLobjectsNumber", I, 'L', "T", true, G, N},
    {149, "ModelVRMLobjectsName", I, 'T', "TL", true, G, N},
    {150, "ModelVectorsNumber", I, 'L', "T", true, G, N},
    {151, "ModelVectorsName", I, 'T', "TL", true, G, N},
    {152, "ModelShow", I, 'B', "T", false, G, G},
    {153, "ModelShowTexture", I, 'B', "TT", false, G, GT},
    {154, "ModelShowBuildings", I, 'B', "TT", false, G, G},
    {155, "ModelShowLights", I, 'B', "TT", false, G, G},
    {156, "ModelShowLabels", I, 'B', "TT", false, G, GT},
    {157, "ModelShowVRMLobjects", I, 'B', "TT", false, G, GM},
    {158, "ModelShowVectors", I, 'B', "TT", false, G, G},
    {159, "ModelTextureMaxLevel", I, 'L', "TT", true, G, N},
    {160, "ModelQuality", I, 'D', "TT", false, N, G},
    {161, "ModelTextureMinUsableLevel", I, 'L', "TT", false, G, G},
    {162, "ModelTextureMaxUsableLevel", I, 'L', "TT", false, G, G},
    {163, "FlySpeedIncrease", I, 'D', "L", false, G, GM},
    {164, "FlyYawIncrease", I, 'D', "L", false, G, GM},
    {165, "FlyPitchIncrease", I, 'D', "L", false, G, GM},
    {166, "FlyRollIncrease", I, 'D', "L", false, G, GM},
    {167, "FlyRollLevelling", I, 'D', "L", false, G, GM},
    {168, "FlyPitchLevelling", I, 'D', "L", false, G, GM},
    {169, "GraphicsShow", I, 'B', "T", false, G, GT},
    {170, "EventObjectShow", I, 'B', "T", false, G, GT},
    {171, "ModelOverlayVectorsNumber", I, 'L', "T", true, G, N},
    {172, "ModelOverlayVectorsName", I, 'T', "TL", true, G, N},
    {173, "ModelShowOverlayVectors", I, 'B', "TT", true, G, N},
    {174, "ErrorsString", I, 'T', "L", true, N, N},
    {-501, "BackColor", P, 'L', "", false, N, N},
    {-552, "AboutBox", M, 'V', "", false, N, N},
};

// Taken from the array itself, so it follows when rows are added or removed.
constexpr int kMemberCount = int(sizeof kMembers / sizeof kMembers[0]);
// Stops the build when the number of rows changes, as a reminder that ByIndex and the bindings
// depend on it. The order of the rows is not checked.
static_assert(kMemberCount == 176, "the interface has 176 entries");

// Index of the entries by id: ids 1 to 174 sit at id - 1, the two stock
// members at the end.
const MemberInfo* ByIndex(DISPID id)
{
    // Works because the rows have no gaps: id 97 is at index 96. The id stored in the row is not
    // compared, so a row out of place would be returned under the wrong id.
    if (id >= 1 && id <= 174) return &kMembers[id - 1];
    // The stock ids are negative and cannot be turned into an index, so their places are written
    // out. They have to match Position in the invoke layer.
    if (id == -501) return &kMembers[174];
    if (id == -552) return &kMembers[175];
    // Ids such as 0 and 175 end here, so a caller may pass an arbitrary number.
    return nullptr;
}

// Columns: id, name, parameter letters, parameter names. The names are separated by commas and
// pair with the letters in order: "TDDD" with "ModelName,x,y,z" is one text and three doubles.
// Event ids are a numbering of their own: RoutePercent is event 10 here and member 57 above.
const EventInfo kEvents[] = {
    {1, "ProjectModified", "", ""},
    {2, "MovieFinished", "", ""},
    {3, "NeedParameterAdjust", "L", "Parameter"},
    {4, "MovieAddedFrame", "L", "MovieFrameNumber"},
    {5, "RouteStarted", "D", "RouteLentgh"},
    {6, "RouteEnded", "", ""},
    {7, "IdentifiedCoord", "TDDD", "ModelName,x,y,z"},
    {8, "IdentifiedObject", "TTLT", "ModelName,ThemeName,ThemeType,ObjectKey"},
    {9, "InternetProjectInitialized", "TT", "LocalProjectPath,ProjectURL"},
    {10, "RoutePercent", "D", "PercentDone"},
    {11, "JoystickButtonPressed", "L", "Button"},
};

// Returns a reference, so that SetTraceRecorder can replace the function and Trace can call it
// through the same access.
std::function<void(const char*, const char*)>& Recorder()
{
    // Created on the first use, so it exists even if a trace comes from the start-up code of
    // another source file. It is empty until a recorder is set.
    static std::function<void(const char*, const char*)> recorder;
    return recorder;
}

}  // namespace

// Points to the first of MemberCount() rows. The list includes the unused ones, so code that walks
// it has to test the kind, as NameIndex does.
const MemberInfo* Members() { return kMembers; }
int MemberCount() { return kMemberCount; }

// The lookup for callers that want to use a member. Admit and Invoke both treat null as an unknown
// member.
const MemberInfo* FindMember(DISPID id)
{
    const MemberInfo* m = ByIndex(id);
    // Ids 102 and 103 have a row but give null like an id outside the table, which keeps their
    // empty bindings from being reached.
    return m && m->kind != MemberKind::Unused ? m : nullptr;
}

// Points to the first of EventCount() rows, in ascending order of id.
const EventInfo* Events() { return kEvents; }
int EventCount() { return int(sizeof kEvents / sizeof kEvents[0]); }

// Replaces the recorder set before, so there is one at a time. An empty function switches the
// recording off.
void SetTraceRecorder(std::function<void(const char*, const char*)> recorder) { Recorder() = std::move(recorder); }

// Reports a refused call by source and method name. Admit passes the text of a local string, so a
// recorder that wants to keep a name has to copy it.
void Trace(const char* source, const char* method)
{
    TraceError(0, source, method, 0);
    // The test is needed because calling an empty std::function throws std::bad_function_call.
    if (Recorder()) Recorder()(source, method);
}

}  // namespace viewer_dispatch
