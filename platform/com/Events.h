// Event sinks: a host hands a sink to a control; the control calls every sink
// synchronously, in the order they were given. A sink may call back into the
// control (or drop itself) from inside an event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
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

// Dispatch sinks connected to one object's event interface, by cookie: the
// object side of IDispatch::Advise and Unadvise.
class CDispatchConnections {
public:
    HRESULT Advise(IDispatch* sink, uint32_t* cookie)
    {
        if (cookie) *cookie = 0;
        if (!sink || !cookie) return E_POINTER;
        *cookie = m_next++;
        if (m_next == 0) m_next = 1;
        m_sinks.emplace_back(*cookie, sink);
        return S_OK;
    }
    HRESULT Unadvise(uint32_t cookie)
    {
        auto it = std::find_if(m_sinks.begin(), m_sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
        if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        m_sinks.erase(it);
        return S_OK;
    }
    // Calls event `id` on every connected sink in connection order. A sink
    // dropped by an earlier one during the walk is not called.
    void Fire(DISPID id, std::vector<DispArg>& args)
    {
        const auto copy = m_sinks;
        for (const auto& [cookie, sink] : copy) {
            const uint32_t c = cookie;
            if (std::none_of(m_sinks.begin(), m_sinks.end(), [c](const auto& s) { return s.first == c; })) continue;
            sink->Invoke(id, DISPATCH_METHOD, args, nullptr);
        }
    }
    bool Empty() const { return m_sinks.empty(); }

private:
    std::vector<std::pair<uint32_t, IDispatch*>> m_sinks;
    uint32_t m_next = 1;
};

// The dispatch connections of an object whose events are a typed sink
// interface: `Forwarder` (a Sink built on the connections) turns each typed
// event into a dispatch call, and is on the object's typed list only while a
// dispatch sink is connected. Declare it after the typed list it uses.
template <class Sink, class Forwarder>
class CDispatchEventPoint {
public:
    explicit CDispatchEventPoint(CEventSinks<Sink>& typed) : m_typed(typed), m_forwarder(m_connections) {}
    ~CDispatchEventPoint() { m_typed.Unadvise(&m_forwarder); }
    CDispatchEventPoint(const CDispatchEventPoint&) = delete;
    CDispatchEventPoint& operator=(const CDispatchEventPoint&) = delete;

    HRESULT Advise(IDispatch* sink, uint32_t* cookie)
    {
        const HRESULT hr = m_connections.Advise(sink, cookie);
        if (SUCCEEDED(hr)) m_typed.Advise(&m_forwarder);
        return hr;
    }
    HRESULT Unadvise(uint32_t cookie)
    {
        const HRESULT hr = m_connections.Unadvise(cookie);
        if (m_connections.Empty()) m_typed.Unadvise(&m_forwarder);
        return hr;
    }
    bool Empty() const { return m_connections.Empty(); }

private:
    CEventSinks<Sink>& m_typed;
    CDispatchConnections m_connections;
    Forwarder m_forwarder;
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

// The viewer's events as dispatch calls (ids as above; texts as BSTR).
class CViewerEventsToDispatch : public IVortana3DViewerEvents {
public:
    explicit CViewerEventsToDispatch(vortana::com::CDispatchConnections& c) : m_c(c) {}
    void ProjectModified() override { Fire(1, {}); }
    void MovieFinished() override { Fire(2, {}); }
    void NeedParameterAdjust(long p) override { Fire(3, {L(p)}); }
    void MovieAddedFrame(long n) override { Fire(4, {L(n)}); }
    void RouteStarted(double length) override { Fire(5, {D(length)}); }
    void RouteEnded() override { Fire(6, {}); }
    void IdentifiedCoord(const CString& model, double x, double y, double z) override
    {
        Fire(7, {T(model), D(x), D(y), D(z)});
    }
    void IdentifiedObject(const CString& model, const CString& theme, long type, const CString& key) override
    {
        Fire(8, {T(model), T(theme), L(type), T(key)});
    }
    void InternetProjectInitialized(const CString& local, const CString& url) override { Fire(9, {T(local), T(url)}); }
    void RoutePercent(double p) override { Fire(10, {D(p)}); }
    void JoystickButtonPressed(long b) override { Fire(11, {L(b)}); }

private:
    static DispArg L(long v) { return DispArg(COleVariant(v)); }
    static DispArg D(double v) { return DispArg(COleVariant(v)); }
    static DispArg T(const CString& v) { return DispArg(COleVariant(v.c_str())); }
    void Fire(DISPID id, std::vector<DispArg> args) { m_c.Fire(id, args); }
    vortana::com::CDispatchConnections& m_c;
};
