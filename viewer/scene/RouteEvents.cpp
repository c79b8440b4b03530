/*
 * Turns route command texts into typed events and runs them against the environment, one looping
 * sound and the overlays. An event keeps its row in the keyword table and its argument text, which
 * the getters split again at each call. Execute walks a point's set: gradual commands stay there
 * and are interpolated frame by frame, while the others run once, are erased, and may be copied
 * into the executing set as what is now in force. PlaySounds replays from those copies. The sound
 * state is process-wide, so all sets share it under one mutex.
 */
#include "scene/RouteEvents.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "FileUtils.h"
#include "scene/EnvironmentSettings.h"
#include "scene/Project.h"
#include "themes/EventOverlay.h"

namespace {

struct Keyword {
    const char* name;
    // Both the least number of arguments the keyword needs and the number kept of a longer list.
    int arguments;
    int type;
};

// An event stores its row here in m_nCommand, not its type, so that index is checked against
// kKeywordCount before use.
const Keyword kKeywords[] = {
    {"FogDensity", 1, ROUTE_EVENT_FOG_DENSITY},   {"SceneLight", 1, ROUTE_EVENT_SCENE_LIGHT},
    {"PlaySound", 1, ROUTE_EVENT_PLAY_SOUND},     {"StopSound", 0, ROUTE_EVENT_STOP_SOUND},
    {"ImageShow", 3, ROUTE_EVENT_IMAGE_SHOW},     {"ImageHide", 1, ROUTE_EVENT_IMAGE_HIDE},
    {"MessageShow", 9, ROUTE_EVENT_MESSAGE_SHOW}, {"MessageHide", 1, ROUTE_EVENT_MESSAGE_HIDE},
    {"ThemeShow", 2, ROUTE_EVENT_THEME_SHOW},     {"ThemeHide", 2, ROUTE_EVENT_THEME_HIDE},
};
constexpr int kKeywordCount = int(sizeof(kKeywords) / sizeof(kKeywords[0]));

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The arguments split at commas; an empty text is one empty piece.
std::vector<CString> SplitArguments(const CString& text)
{
    std::vector<CString> pieces;
    int start = 0;
    for (;;) {
        // There is no quoting, so a comma inside a message text ends the argument. "3, ,x" gives
        // "3", an empty piece and "x".
        const int comma = text.Find(',', start);
        CString piece = comma < 0 ? text.Mid(start) : text.Mid(start, comma - start);
        piece.Trim();
        pieces.push_back(piece);
        if (comma < 0) break;
        start = comma + 1;
    }
    return pieces;
}

// Empties value first, so a failing call leaves no old text behind. An argument that is present
// but empty still answers TRUE.
BOOL Argument(const CRouteEvent& e, int index, CString& value)
{
    value.Empty();
    if (e.m_nCommand < 0 || e.m_nCommand >= kKeywordCount || index < 0 ||
        index >= kKeywords[e.m_nCommand].arguments)
        return FALSE;
    const std::vector<CString> pieces = SplitArguments(e.m_strArguments);
    if (size_t(index) >= pieces.size()) return FALSE;
    value = pieces[size_t(index)];
    return TRUE;
}

// ------------------------------------------------------------------ sound

struct SoundState {
    // Guards the fields between PlayLooping, Stop and CurrentPath. The audio callback does not
    // take it: closing the device waits for a running callback, which would deadlock if that
    // callback waited for this lock.
    std::mutex lock;
    SDL_AudioDeviceID device = 0;
    // Owned here: it comes from SDL_LoadWAV and goes back through SDL_FreeWAV.
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // Next byte to play; stays below length while a sound is loaded.
    Uint32 position = 0;
    CString path;
    bool initialised = false;
};
SoundState g_sound;

// Fills the request in pieces and wraps at the end of the sound. With length 10, position 8 and 5
// bytes wanted, it copies 2, returns to 0, copies 3 and leaves position at 3.
void SDLCALL FillLooping(void* user, Uint8* stream, int len)
{
    auto* s = static_cast<SoundState*>(user);
    Uint32 left = Uint32(len);
    while (left > 0) {
        // With no data n would be 0 on each pass and the loop would not end.
        if (s->length == 0) {
            std::memset(stream, 0, left);
            return;
        }
        const Uint32 n = std::min(left, s->length - s->position);
        std::memcpy(stream, s->buffer + s->position, n);
        stream += n;
        left -= n;
        s->position += n;
        if (s->position >= s->length) s->position = 0;
    }
}

// Closes the device first so that the callback no longer reads the buffer.
void CloseLocked()
{
    // The caller holds the lock. Each handle is reset after its release, so a repeated call does
    // nothing.
    if (g_sound.device != 0) SDL_CloseAudioDevice(g_sound.device);
    g_sound.device = 0;
    if (g_sound.buffer) SDL_FreeWAV(g_sound.buffer);
    g_sound.buffer = nullptr;
    g_sound.length = g_sound.position = 0;
    g_sound.path.Empty();
}

}  // namespace

namespace routesound {

// The old sound is closed before the new path is looked at, so a null path or a failed load ends
// in silence with an empty CurrentPath.
BOOL PlayLooping(const char* path)
{
    std::lock_guard<std::mutex> guard(g_sound.lock);
    CloseLocked();
    if (!path || !*path) return FALSE;
    // Audio is started at the first sound; a failed start is tried again at the next call.
    if (!g_sound.initialised) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return FALSE;
        g_sound.initialised = true;
    }
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(path, &spec, &buffer, &length)) return FALSE;
    // The buffer does not belong to g_sound yet, so it is freed here and not by CloseLocked.
    if (length == 0) {
        SDL_FreeWAV(buffer);
        return FALSE;
    }
    // The callback's data is complete before a device exists that could ask for it, and
    // CloseLocked can free it when the opening fails.
    g_sound.buffer = buffer;
    g_sound.length = length;
    g_sound.position = 0;
    spec.callback = FillLooping;
    spec.userdata = &g_sound;
    // With no obtained spec and no allowed changes, SDL converts to the device's format itself, so
    // the callback can copy the WAV bytes as they are.
    g_sound.device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (g_sound.device == 0) {
        CloseLocked();
        return FALSE;
    }
    g_sound.path = path;
    // SDL opens a device paused; the callback starts to be served here.
    SDL_PauseAudioDevice(g_sound.device, 0);
    return TRUE;
}

void Stop()
{
    std::lock_guard<std::mutex> guard(g_sound.lock);
    CloseLocked();
}

CString CurrentPath()
{
    std::lock_guard<std::mutex> guard(g_sound.lock);
    return g_sound.path;
}

}  // namespace routesound

// ------------------------------------------------------------------ command

BOOL CRouteEvent::Parse(const char* text)
{
    CString all(text ? text : "");
    all.Trim();
    // The first blank ends the keyword: "FogDensity 0.5, 7" gives FogDensity with the pieces "0.5"
    // and "7", of which only the first is kept.
    int blank = -1;
    for (int i = 0; i < all.GetLength(); ++i)
        if (IsBlank(all[i])) {
            blank = i;
            break;
        }
    CString keyword = blank < 0 ? all : all.Left(blank);
    CString rest = blank < 0 ? CString() : all.Mid(blank);
    keyword.Trim();
    rest.Trim();
    // A failure here or on an unknown keyword leaves the event's earlier command as it was; too
    // few arguments clears it.
    if (keyword.IsEmpty()) return FALSE;
    int row = -1;
    for (int r = 0; r < kKeywordCount; ++r)
        if (keyword.CompareNoCase(kKeywords[r].name) == 0) {
            row = r;
            break;
        }
    if (row < 0) return FALSE;
    m_nCommand = row;
    const int n = kKeywords[row].arguments;
    const std::vector<CString> pieces = SplitArguments(rest);
    // Pieces are counted whatever they hold. Since an empty text is one piece, a keyword of one
    // argument passes with nothing behind it.
    if (int(pieces.size()) < n) {
        m_nCommand = -1;
        m_strArguments.Empty();
        return FALSE;
    }
    // Rejoined from the trimmed pieces without the extras: "10 , 20, a.png, x" for ImageShow is
    // stored as "10,20,a.png".
    m_strArguments.Empty();
    for (int i = 0; i < n; ++i) {
        if (i > 0) m_strArguments += ",";
        m_strArguments += pieces[size_t(i)];
    }
    return TRUE;
}

int CRouteEvent::GetType() const
{
    if (m_nCommand < 0 || m_nCommand >= kKeywordCount) return ROUTE_EVENT_NONE;
    return kKeywords[m_nCommand].type;
}

// Execute erases a command after running it only when this is TRUE; the rest stay in the point's
// set.
BOOL CRouteEvent::IsDiscrete() const
{
    const int t = GetType();
    return t != ROUTE_EVENT_NONE && t != ROUTE_EVENT_FOG_DENSITY && t != ROUTE_EVENT_SCENE_LIGHT;
}

// The result tells only whether the argument exists. Text that is not a number reads as 0 with
// TRUE, and "12px" reads as 12.
BOOL CRouteEvent::GetIntArg(int index, int& value) const
{
    CString s;
    const BOOL ok = Argument(*this, index, s);
    value = ok ? std::atoi(s) : 0;
    return ok;
}

BOOL CRouteEvent::GetDoubleArg(int index, double& value) const
{
    CString s;
    const BOOL ok = Argument(*this, index, s);
    value = ok ? std::atof(s) : 0.0;
    return ok;
}

BOOL CRouteEvent::GetStringArg(int index, CString& value) const { return Argument(*this, index, value); }

// Values 0.2 and 0.6 over a length of 100 give 0.2 + 0.4 / 100 * 25 = 0.3 at distance 25. The
// distance is not clamped, so one beyond the segment extrapolates.
BOOL InterpolateEventValue(const CRouteEvent& a, const CRouteEvent& b, double segmentLength, double distance,
                           double& value)
{
    const int type = a.GetType();
    if (type != b.GetType()) {
        value = 0.0;
        return FALSE;
    }
    // Two equal discrete commands answer TRUE with value left as the caller passed it.
    if (type != ROUTE_EVENT_FOG_DENSITY && type != ROUTE_EVENT_SCENE_LIGHT) return TRUE;
    double va = 0, vb = 0;
    a.GetDoubleArg(0, va);
    b.GetDoubleArg(0, vb);
    // A segment of no length is already at its end.
    value = segmentLength > 0.0 ? va + (vb - va) / segmentLength * distance : vb;
    return TRUE;
}

// ------------------------------------------------------------------ set

CRouteEvents::CRouteEvents() = default;
// Defined here because destroying the overlays needs the complete CEventOverlay, which the header
// only declares.
CRouteEvents::~CRouteEvents() = default;

BOOL CRouteEvents::AddCommand(const char* text)
{
    CRouteEvent e;
    if (!e.Parse(text)) return FALSE;
    m_Commands.push_back(e);
    return TRUE;
}

void CRouteEvents::Append(const CRouteEvents& other)
{
    if (&other == this) {
        // Inserting a vector's own range into itself would read through iterators that the
        // insertion invalidates.
        const std::vector<CRouteEvent> copy = m_Commands;
        m_Commands.insert(m_Commands.end(), copy.begin(), copy.end());
        return;
    }
    m_Commands.insert(m_Commands.end(), other.m_Commands.begin(), other.m_Commands.end());
}

BOOL CRouteEvents::RemoveAll()
{
    // Overlays go at once, without a fade-out, and the process-wide sound is not stopped.
    m_Commands.clear();
    m_Overlays.clear();
    return TRUE;
}

BOOL CRouteEvents::Interpolate(const CRouteEvent& a, const CRouteEvent& b, double segmentLength, double distance,
                               double& value) const
{
    return InterpolateEventValue(a, b, segmentLength, distance, value);
}

// "old/bell.wav" with the folder "Sounds" is looked for as Sounds/bell.wav under the project's
// data folder when the path itself does not exist.
CString CRouteEvents::ResolveFile(const CString& path, CProject* project, const char* folder)
{
    if (path.IsEmpty() || FileExists(path) || !project) return path;
    CString name, extension;
    SplitPath(path, nullptr, &name, &extension);
    CString candidate;
    if (extension.IsEmpty())
        candidate.Format("%s/%s/%s", (const char*)project->GetDataFolder(), folder, (const char*)name);
    else
        candidate.Format("%s/%s/%s.%s", (const char*)project->GetDataFolder(), folder, (const char*)name,
                         (const char*)extension);
    return FileExists(candidate) ? candidate : path;
}

void CRouteEvents::RemoveFirstPlaySound()
{
    for (auto it = m_Commands.begin(); it != m_Commands.end(); ++it)
        if (it->GetType() == ROUTE_EVENT_PLAY_SOUND) {
            m_Commands.erase(it);
            return;
        }
}

// This set is what is in force and here is the point's own set. They must be two sets, since kept
// commands are appended to this one while here is being emptied.
BOOL CRouteEvents::Execute(CProject* project, CEnvironmentSettings* environment, CRouteEvents* here,
                           CRouteEvents* next, double segmentLength, double distance)
{
    if (!here) return TRUE;
    size_t i = 0;
    while (i < here->m_Commands.size()) {
        const CRouteEvent c = here->m_Commands[i];
        if (!c.IsDiscrete()) {
            // The partner is the command at the same index in next. When it is missing or of
            // another type, the environment keeps its last value.
            if (next && i < next->m_Commands.size()) {
                double value = 0;
                if (Interpolate(c, next->m_Commands[i], segmentLength, distance, value) && environment) {
                    if (c.GetType() == ROUTE_EVENT_FOG_DENSITY) environment->SetFogDensity(value);
                    else if (c.GetType() == ROUTE_EVENT_SCENE_LIGHT) environment->SetSceneLight(value);
                }
            }
            ++i;
            continue;
        }
        CString arg;
        switch (c.GetType()) {
        case ROUTE_EVENT_PLAY_SOUND: {
            c.GetStringArg(0, arg);
            const CString file = ResolveFile(arg, project, "Sounds");
            if (FileExists(file)) routesound::PlayLooping(file);
            // The new command takes the place of an earlier one, so the list of sounds in force
            // does not grow with each PlaySound.
            RemoveFirstPlaySound();
            m_Commands.push_back(c);
            break;
        }
        case ROUTE_EVENT_STOP_SOUND:
            routesound::Stop();
            RemoveFirstPlaySound();
            break;
        case ROUTE_EVENT_IMAGE_SHOW: {
            int x = 0, y = 0;
            c.GetIntArg(0, x);
            c.GetIntArg(1, y);
            c.GetStringArg(2, arg);
            const CString file = ResolveFile(arg, project, "Images");
            Overlay o;
            o.overlay = std::make_unique<CEventOverlay>();
            // The resolved path is kept because ImageHide resolves its argument the same way and
            // compares the two.
            o.imagePath = file;
            // An image that does not load is dropped with its command, which is still erased from
            // here and so not tried again.
            if (FileExists(file) && o.overlay->LoadImage(file, x, y)) {
                m_Overlays.push_back(std::move(o));
                m_Commands.push_back(c);
            }
            break;
        }
        case ROUTE_EVENT_IMAGE_HIDE: {
            c.GetStringArg(0, arg);
            const CString file = ResolveFile(arg, project, "Images");
            // Hiding only starts the fade; RemoveExpiredImages drops the overlay once it is over.
            for (Overlay& o : m_Overlays)
                if (!o.imagePath.IsEmpty() && o.imagePath.CompareNoCase(file) == 0) o.overlay->m_bFadingOut = 1;
            break;
        }
        case ROUTE_EVENT_MESSAGE_SHOW: {
            int x = 0, y = 0, r = 0, g = 0, b = 0, a = 0, size = 0;
            CString text, face;
            c.GetStringArg(0, text);
            c.GetIntArg(1, x);
            c.GetIntArg(2, y);
            c.GetIntArg(3, r);
            c.GetIntArg(4, g);
            c.GetIntArg(5, b);
            c.GetIntArg(6, a);
            c.GetIntArg(7, size);
            c.GetStringArg(8, face);
            // imagePath stays empty for a message, which is how the hide commands tell messages
            // from images.
            Overlay o;
            o.overlay = std::make_unique<CEventOverlay>();
            if (o.overlay->SetMessage(text, x, y, r, g, b, a, size, face.IsEmpty() ? "Arial" : (const char*)face)) {
                m_Overlays.push_back(std::move(o));
                m_Commands.push_back(c);
            }
            break;
        }
        case ROUTE_EVENT_MESSAGE_HIDE:
            c.GetStringArg(0, arg);
            for (Overlay& o : m_Overlays)
                if (o.imagePath.IsEmpty() && o.overlay->m_strMessage.CompareNoCase(arg) == 0)
                    o.overlay->m_bFadingOut = 1;
            break;
        case ROUTE_EVENT_THEME_SHOW:
            // Themes are not switched by routes; the command is kept in force.
            m_Commands.push_back(c);
            break;
        default:
            break;
        }
        // i stays put, because the next command moves into this place.
        here->m_Commands.erase(here->m_Commands.begin() + long(i));
    }
    return TRUE;
}

BOOL CRouteEvents::PlaySounds(BOOL play, CProject* project)
{
    // Brought to 0 or 1 so that any nonzero value compares equal to the stored flag.
    play = play ? 1 : 0;
    if (play == m_bSoundsPlaying || m_Commands.empty()) return FALSE;
    // Each PlayLooping replaces the one before, so of several sounds the last playable one is
    // heard.
    for (const CRouteEvent& c : m_Commands) {
        if (c.GetType() != ROUTE_EVENT_PLAY_SOUND) continue;
        if (play) {
            CString arg;
            c.GetStringArg(0, arg);
            const CString file = ResolveFile(arg, project, "Sounds");
            if (FileExists(file)) routesound::PlayLooping(file);
        } else {
            routesound::Stop();
        }
    }
    m_bSoundsPlaying = play;
    return TRUE;
}

BOOL CRouteEvents::RemoveExpiredImages()
{
    // Draw paints the overlay and also tells whether it lives on. After an erase the index stays,
    // so the next overlay is not skipped.
    for (size_t i = 0; i < m_Overlays.size();) {
        if (!m_Overlays[i].overlay->Draw()) m_Overlays.erase(m_Overlays.begin() + long(i));
        else ++i;
    }
    return TRUE;
}
