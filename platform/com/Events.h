// Event sinks: a host hands a sink to a control; the control calls every sink
// synchronously, in the order they were given. A sink may call back into the
// control (or drop itself) from inside an event.
#pragma once

#include <algorithm>
#include <vector>

#include "Dispatch.h"

namespace vortana::com {

template <class Sink>
class CEventSinks {
public:
    void Advise(Sink* sink)
    {
        if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
    }
    void Unadvise(Sink* sink) { m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end()); }

    // Calls `fire(sink)` for each sink; a copy of the list is walked so that
    // handlers may advise or unadvise while it runs.
    template <class F>
    void Fire(F&& fire)
    {
        std::vector<Sink*> copy = m_sinks;
        for (Sink* s : copy) {
            if (std::find(m_sinks.begin(), m_sinks.end(), s) != m_sinks.end()) fire(s);
        }
    }
    bool Empty() const { return m_sinks.empty(); }

private:
    std::vector<Sink*> m_sinks;
};

}  // namespace vortana::com

// The events of the 3D viewer control, with their dispatch ids.
class IVortana3DViewerEvents {
public:
    virtual ~IVortana3DViewerEvents() = default;
    virtual void ProjectModified() {}                                                    // 1
    virtual void MovieFinished() {}                                                      // 2
    virtual void NeedParameterAdjust(long /*Parameter*/) {}                              // 3
    virtual void MovieAddedFrame(long /*MovieFrameNumber*/) {}                           // 4
    virtual void RouteStarted(double /*RouteLentgh*/) {}                                 // 5
    virtual void RouteEnded() {}                                                         // 6
    virtual void IdentifiedCoord(const CString& /*ModelName*/, double, double, double) {}  // 7
    virtual void IdentifiedObject(const CString& /*ModelName*/, const CString& /*ThemeName*/, long /*ThemeType*/,
                                  const CString& /*ObjectKey*/) {}                     // 8
    virtual void InternetProjectInitialized(const CString&, const CString&) {}          // 9
    virtual void RoutePercent(double /*PercentDone*/) {}                                 // 10
    virtual void JoystickButtonPressed(long /*Button*/) {}                               // 11
};
