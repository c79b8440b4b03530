// The events of the catalogue control, with their dispatch ids.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Events.h"

using PINDRA_COLORREF = uint32_t;  // 0x00BBGGRR

// Carries the control's notifications to a listener. IPindraEvents gives its handlers empty
// bodies, so a listener overrides just the ones it needs. CPindraEventsToDispatch overrides all
// six and turns them into numbered dispatch calls, sent through Fire on the connections object it
// was given. Five of them only send arguments; EditColorAndDescription also reads its variants
// back into the caller's pointers once Fire has returned.
class IPindraEvents {
public:
    virtual ~IPindraEvents() = default;
    virtual void CursorOnLayer(const CString& /*Name*/, const CString& /*Title*/, const CString& /*Abstract*/) {}  // 1
    virtual void CursorOnNothing() {}                                                                                 // 2
    virtual void VelkThemesChanged() {}                                                                               // 3
    virtual void EditColorAndDescription(const CString& /*ThemeName*/, PINDRA_COLORREF* /*Color*/,
                                         CString* /*Description*/, long* /*Spessore*/, long* /*Tipologia*/) {}        // 4
    virtual void VelkLegendItemPopup(const CString& /*ThemeName*/, long /*ItemIndex*/) {}                             // 5
    virtual void VelkThemePopup(const CString& /*ThemeName*/) {}                                                      // 6
};

// The catalogue's events as dispatch calls (ids as above). The outs of
// EditColorAndDescription go as by-reference variants holding the current
// values; what the sink writes there comes back.
class CPindraEventsToDispatch : public IPindraEvents {
public:
    // Holds a reference, so the connections object must outlive this adapter.
    explicit CPindraEventsToDispatch(vortana::com::CDispatchConnections& c) : m_c(c) {}
    void CursorOnLayer(const CString& name, const CString& title, const CString& abstract) override
    {
        Fire(1, {T(name), T(title), T(abstract)});
    }
    void CursorOnNothing() override { Fire(2, {}); }
    void VelkThemesChanged() override { Fire(3, {}); }
    void EditColorAndDescription(const CString& theme, PINDRA_COLORREF* color, CString* description, long* thickness,
                                 long* kind) override
    {
        // A null pointer goes out as 0 or an empty text, so the sink gets five arguments whichever
        // outs the caller wants. Out is given the addresses of these locals, so they must stay
        // alive until the reads below.
        COleVariant c(long(color ? *color : 0)), d(description ? description->c_str() : ""),
            t(thickness ? *thickness : 0L), k(kind ? *kind : 0L);
        Fire(4, {T(theme), DispArg::Out(&c), DispArg::Out(&d), DispArg::Out(&t), DispArg::Out(&k)});
        long v = 0;
        // The caller's value changes only if a pointer was given and the variant converts to a
        // number; otherwise the old value stays.
        if (color && DispArgToLong(DispArg(c), &v)) *color = static_cast<PINDRA_COLORREF>(v);
        if (description) DispArgToString(DispArg(d), description);
        if (thickness && DispArgToLong(DispArg(t), &v)) *thickness = v;
        if (kind && DispArgToLong(DispArg(k), &v)) *kind = v;
    }
    void VelkLegendItemPopup(const CString& theme, long index) override { Fire(5, {T(theme), DispArg(COleVariant(index))}); }
    void VelkThemePopup(const CString& theme) override { Fire(6, {T(theme)}); }

private:
    static DispArg T(const CString& v) { return DispArg(COleVariant(v.c_str())); }
    void Fire(DISPID id, std::vector<DispArg> args) { m_c.Fire(id, args); }
    vortana::com::CDispatchConnections& m_c;
};
