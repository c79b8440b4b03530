// Route events: short text commands carried by route points (fog and scene
// light changed gradually between points, looping sounds, images and
// messages over the view). A point's set holds its commands; the active set
// executes them while the airplane crosses the segment after the point and
// keeps what is playing or shown.
#pragma once

#include <memory>
#include <vector>

#include "CString.h"

using BOOL = int;

class CProject;
class CEnvironmentSettings;
class CEventOverlay;

enum RouteEventType : int {
    ROUTE_EVENT_FOG_DENSITY = 1,
    ROUTE_EVENT_SCENE_LIGHT = 2,
    ROUTE_EVENT_PLAY_SOUND = 3,
    ROUTE_EVENT_STOP_SOUND = 4,
    ROUTE_EVENT_IMAGE_SHOW = 5,
    ROUTE_EVENT_IMAGE_HIDE = 6,
    ROUTE_EVENT_MESSAGE_SHOW = 7,
    ROUTE_EVENT_MESSAGE_HIDE = 8,
    ROUTE_EVENT_THEME_SHOW = 9,
    ROUTE_EVENT_THEME_HIDE = 10,
    ROUTE_EVENT_NONE = 11,
};

class CRouteEvent {
public:
    CRouteEvent() = default;
    CRouteEvent(const CRouteEvent&) = default;
    CRouteEvent& operator=(const CRouteEvent&) = default;

    // "Keyword arg, arg, ...": TRUE for a known keyword (any case) with at
    // least as many arguments as it takes; extra arguments are dropped.
    BOOL Parse(const char* text);
    int GetType() const;
    // FALSE for the gradual commands and for no command.
    BOOL IsDiscrete() const;
    BOOL GetIntArg(int index, int& value) const;
    BOOL GetDoubleArg(int index, double& value) const;
    BOOL GetStringArg(int index, CString& value) const;

    int m_nCommand = -1;
    CString m_strArguments;
};

// The same rule as CRouteEvents::Interpolate.
BOOL InterpolateEventValue(const CRouteEvent& a, const CRouteEvent& b, double segmentLength, double distance,
                           double& value);

class CRouteEvents {
public:
    CRouteEvents();
    ~CRouteEvents();
    CRouteEvents(const CRouteEvents&) = delete;
    CRouteEvents& operator=(const CRouteEvents&) = delete;

    BOOL AddCommand(const char* text);
    // Copies of the other's commands; its overlays stay with it (an overlay
    // holds OpenGL objects of one context and is never shared).
    void Append(const CRouteEvents& other);
    BOOL RemoveAll();
    // Runs the commands of `here` for the segment toward `next`: gradual
    // ones every frame, the others once (then removed from `here`).
    BOOL Execute(CProject* project, CEnvironmentSettings* environment, CRouteEvents* here, CRouteEvents* next,
                 double segmentLength, double distance);
    BOOL Interpolate(const CRouteEvent& a, const CRouteEvent& b, double segmentLength, double distance,
                     double& value) const;
    // Silences (0) or resumes (1) the sounds in force; FALSE when nothing changes.
    BOOL PlaySounds(BOOL play, CProject* project);
    // Draws the overlays and drops those whose fade-out is over. TRUE.
    BOOL RemoveExpiredImages();

    int GetCommandCount() const { return int(m_Commands.size()); }
    const CRouteEvent& GetCommand(int i) const { return m_Commands[size_t(i)]; }
    int GetOverlayCount() const { return int(m_Overlays.size()); }
    CEventOverlay* GetOverlay(int i) const { return m_Overlays[size_t(i)].overlay.get(); }
    BOOL GetSoundsPlaying() const { return m_bSoundsPlaying; }

    // The file a command names: the path itself when it exists, else the file
    // of the same name and extension in the project's "Sounds" or "Images"
    // folder when that exists, else the path unchanged.
    static CString ResolveFile(const CString& path, CProject* project, const char* folder);

private:
    struct Overlay {
        std::unique_ptr<CEventOverlay> overlay;
        CString imagePath;
    };
    void RemoveFirstPlaySound();

    std::vector<CRouteEvent> m_Commands;
    std::vector<Overlay> m_Overlays;
    BOOL m_bSoundsPlaying = 1;
};

// The one sound of the process: a WAV file looping on one audio device; a
// new sound replaces the one playing.
namespace routesound {
// FALSE when the file cannot be read as WAV or no audio device opens.
BOOL PlayLooping(const char* path);
void Stop();
// The file now playing; empty when silent.
CString CurrentPath();
}  // namespace routesound
