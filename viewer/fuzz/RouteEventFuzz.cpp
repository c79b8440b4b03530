// Any bytes as route-event texts, one per line: parsed, their arguments read
// and interpolated, and the commands that need neither an OpenGL context nor
// a sound device executed. Arguments that are missing, huge or not numbers
// must never crash.
#include <cstdint>
#include <string>

#include "scene/EnvironmentSettings.h"
#include "scene/RouteEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CRouteEvents here, next, active;
    CRouteEvent previous;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        CRouteEvent e;
        if (!e.Parse(line.c_str())) continue;
        double d;
        int n;
        CString s;
        for (int k = -1; k < 10; ++k) {
            e.GetDoubleArg(k, d);
            e.GetIntArg(k, n);
            e.GetStringArg(k, s);
        }
        InterpolateEventValue(previous, e, 100.0, 25.0, d);
        InterpolateEventValue(e, e, 0.0, 0.0, d);
        previous = e;
        const int type = e.GetType();
        if (type == ROUTE_EVENT_IMAGE_SHOW || type == ROUTE_EVENT_MESSAGE_SHOW || type == ROUTE_EVENT_PLAY_SOUND)
            continue;
        here.AddCommand(line.c_str());
        next.AddCommand(line.c_str());
    }
    CEnvironmentSettings env;
    active.Execute(nullptr, &env, &here, &next, 100.0, 25.0);
    active.PlaySounds(0, nullptr);
    active.RemoveAll();
    return 0;
}
