// The record of the last mouse event of each kind, read by the navigation.
#pragma once

#include <cstdint>

struct CMousePoint {
    int32_t x = -1, y = -1;
};

class CMouseState {
public:
    enum Kind {
        Reset = 0, LDblClk, LDown, LUp, RDblClk, RDown, RUp, MDown, MUp, Move, Wheel, KindCount
    };
    struct Slot {
        CMousePoint point;
        uint32_t time = 0;
        uint32_t flags = 0;
    };

    CMouseState();
    // FALSE (nothing recorded) for a kind above 10.
    bool SetEvent(int kind, uint32_t flags, CMousePoint point, int16_t value);
    const Slot& Get(int kind) const { return m_slots[kind]; }
    CMousePoint Current() const { return m_current; }
    CMousePoint Previous() const { return m_previous; }
    CMousePoint PressPoint() const { return m_press; }
    int16_t Value() const { return m_value; }
    // The drag-pan consumes a move by making it the previous position.
    void SetPrevious(CMousePoint p) { m_previous = p; }

private:
    void Clear(int kind) { m_slots[kind] = Slot(); }
    Slot m_slots[KindCount];
    CMousePoint m_current, m_previous, m_press;
    int16_t m_value = 0;
};

constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_MBUTTON = 0x0010;
