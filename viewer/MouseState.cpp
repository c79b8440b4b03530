/*
 * Stores each mouse event in the slot of its kind, and a button event wipes the slots of that
 * button's other events, so its latest event is the one left.
 */
#include "MouseState.h"

#include "Clock.h"

CMouseState::CMouseState() = default;

bool CMouseState::SetEvent(int kind, uint32_t flags, CMousePoint point, int16_t value)
{
    if (kind < 0 || kind >= KindCount) return false;
    m_value = value;
    const uint32_t now = GetTickCount();
    m_previous = m_current;
    m_current = point;
    auto record = [&](int k) { m_slots[k] = Slot{point, now, flags}; };
    switch (kind) {
    case Reset:
        // Time 0 goes into all slots, and the early return keeps a tick count from being recorded.
        for (Slot& s : m_slots) s = Slot{point, 0, flags};
        return true;
    case LDblClk: m_press = point; Clear(LDown); Clear(LUp); break;
    case LDown: Clear(LDblClk); Clear(LUp); break;
    case LUp: Clear(LDblClk); Clear(LDown); break;
    case RDblClk: m_press = point; Clear(RDown); Clear(RUp); break;
    case RDown: Clear(RDblClk); Clear(RUp); break;
    case RUp: Clear(RDblClk); Clear(RDown); break;
    case MDown: Clear(MUp); break;
    case MUp: Clear(MDown); break;
    case Move: break;
    case Wheel:
        // The flags are compared whole: 0x0011, left and middle together, equals none of the three
        // and clears all button slots.
        if (flags != MK_LBUTTON) { Clear(LDblClk); Clear(LDown); Clear(LUp); }
        if (flags != MK_MBUTTON) { Clear(MDown); Clear(MUp); }
        if (flags != MK_RBUTTON) { Clear(RDblClk); Clear(RDown); Clear(RUp); }
        break;
    }
    record(kind);
    return true;
}
