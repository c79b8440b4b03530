// What every request manager shares: the slot table whose states move only
// by compare-exchange, the best offer of a frame, and the speed rule that
// decides whether an offer may replace it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

class CAirplane;

enum : int32_t {
    SLOT_CHANGING = -1,
    SLOT_FREE = 0,
    SLOT_PROCESSED = 1,
    SLOT_DOWNLOADING = 2,
    SLOT_DOWNLOADED = 3,
    SLOT_FINISHED = 4,
};

// The states and counters of a table; the loaders live in the typed table
// below. A state change always passes through SLOT_CHANGING, so two threads
// never move the same slot at once; a counter may lag its states by one
// step while a change is under way.
class CRequestSlotStates {
public:
    explicit CRequestSlotStates(int capacity);
    ~CRequestSlotStates();
    CRequestSlotStates(const CRequestSlotStates&) = delete;
    CRequestSlotStates& operator=(const CRequestSlotStates&) = delete;

    int GetCapacity() const { return m_nCapacity.load(); }
    // Number of slots in a state 0..4 (0 for any other value).
    int32_t Count(int32_t state) const
    {
        return state >= 0 && state <= 4 ? m_counters[state].load() : 0;
    }
    int32_t GetState(int index) const;
    // The first free slot moved to SLOT_DOWNLOADING: its index, -1 when none.
    int Claim();
    // Moves the slot from whatever stable state it is in to `to`; FALSE
    // when the index is out of range or another change holds the slot.
    BOOL Change(int index, int32_t to);
    // Moves the slot only when it is in `from`.
    BOOL ChangeFrom(int index, int32_t from, int32_t to);
    // A change split in two for a copier that works on the slot's loader:
    // Take moves the slot from `from` to SLOT_CHANGING (FALSE when it is not
    // in `from`), Release ends the change in `to`. No other thread can move
    // the slot in between.
    BOOL Take(int index, int32_t from);
    void Release(int index, int32_t from, int32_t to);
    // Lowest index in the state, -1 when none.
    int FindFirst(int32_t state) const;
    // Marks the table as being destroyed (capacity 0): nothing is claimed.
    void Close() { m_nCapacity.exchange(0); }

private:
    std::atomic<int32_t> m_nCapacity;
    const int m_size;
    std::unique_ptr<std::atomic<int32_t>[]> m_states;
    std::atomic<int32_t> m_counters[5];
};

// Waits (bounded) until a copier has ended its change of the slot.
void WaitWhileChanging(const CRequestSlotStates& table, int index);

// One table of one kind of download: a loader object per slot.
template <class Loader>
class CRequestSlotTable : public CRequestSlotStates {
public:
    explicit CRequestSlotTable(int capacity, void* owner = nullptr)
        : CRequestSlotStates(capacity), m_pOwner(owner), m_loaders(new Loader[size_t(capacity > 0 ? capacity : 0)])
    {
    }
    Loader& GetLoader(int index) { return m_loaders[size_t(index)]; }
    // The manager the table belongs to (the processing thread copies
    // through it).
    void* GetOwner() const { return m_pOwner; }

private:
    void* m_pOwner;
    std::unique_ptr<Loader[]> m_loaders;
};

// The best offer of a frame; empty: no object, distances -1, areas 0.
template <class Tile>
struct CRequestProposal {
    Tile* tile = nullptr;
    int32_t nearest = -1;
    int32_t farthest = -1;
    uint32_t projected = 0;
    uint32_t visible = 0;
    void Clear() { *this = CRequestProposal(); }
    void Set(Tile* t, int n, int f, uint32_t p, uint32_t v)
    {
        tile = t;
        nearest = n;
        farthest = f;
        projected = p;
        visible = v;
    }
};

// A frame's offers beside its best one: the next best, up to a capacity,
// handed over in the same batch.
// Keeps an offer among them: while there is room, or in place of the least
// of them when it beats that one.
template <class Tile>
void KeepNextBest(CRequestProposal<Tile>* extra, int& count, int capacity, const CRequestProposal<Tile>& offer)
{
    if (count < capacity) {
        extra[count++] = offer;
        return;
    }
    int least = 0;
    for (int i = 1; i < count; ++i)
        if (extra[i].visible < extra[least].visible) least = i;
    if (offer.visible > extra[least].visible) extra[least] = offer;
}

// Whether an offer that is not the frame's best can still be one of the
// next best; floor is the least visible area among them when they are full.
template <class Tile, class Offered>
bool RoomAmongNextBest(const CRequestProposal<Tile>& best, const CRequestProposal<Tile>* extra, int count,
                       int capacity, Offered* tile, uint32_t visible, uint32_t& floor)
{
    floor = 0;
    if (visible == 0 || tile == best.tile) return false;
    if (count == capacity) {
        floor = UINT32_MAX;
        for (int i = 0; i < count; ++i) floor = floor < extra[i].visible ? floor : extra[i].visible;
        if (visible <= floor) return false;
    }
    for (int i = 0; i < count; ++i)
        if (extra[i].tile == tile) return false;
    return true;
}

// The batch in the order it is handed over: the best offer, then the next
// best by visible area, largest first. Returns how many order holds.
template <class Tile>
int BatchOrder(CRequestProposal<Tile>& best, CRequestProposal<Tile>* extra, int count, CRequestProposal<Tile>** order)
{
    int n = 0;
    if (best.tile) order[n++] = &best;
    for (int i = 0; i < count; ++i) order[n++] = &extra[i];
    std::sort(order + (best.tile ? 1 : 0), order + n,
              [](const CRequestProposal<Tile>* a, const CRequestProposal<Tile>* b) { return a->visible > b->visible; });
    return n;
}

// What the speed rule reads of the viewer and the airplane for one offer.
struct CSpeedReading {
    bool noThrottling = false;
    bool flying = false;
    double speed = 0.0;  // measured ground speed, scene units per second
};
// The reading from the process-wide no-throttling flag and the airplane
// (null: standing still).
CSpeedReading ReadSpeed(const CAirplane* airplane);
using SpeedReader = std::function<CSpeedReading()>;

// Offers made above this speed are refused by every rule.
constexpr double kSpeedRuleLimit = 18000.0;

struct CSpeedRuleCase {
    double threshold = 10.0;   // seconds of flight the far distance must exceed
    bool ignoreFlying = false; // the speed counts even when the flag is clear
    bool refuseWhileMoving = false;  // an offer refused outright while v > 0
};

// The rule of all managers. delivery: the manager's stored delivery time of
// the offer's kind, set to 0 when above 10 ms. Answers TRUE to accept.
BOOL SpeedRuleAccepts(const CSpeedReading& reading, const CSpeedRuleCase& rule, uint32_t visible,
                      uint32_t proposalVisible, int32_t farthest, std::atomic<uint32_t>& delivery);
