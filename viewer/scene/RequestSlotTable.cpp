/*
 * Keeps the state of a fixed set of download slots and a count per state, shared between threads
 * without a lock. A change passes through SLOT_CHANGING: Take wins the slot by compare-and-swap,
 * Release stores the new state and then moves the counters, and ChangeFrom joins the two. States
 * and counters are separate atomics, so a count can briefly lag behind. The speed rule for offers
 * and a bounded wait for a changing slot stand beside it.
 */
#include "scene/RequestSlotTable.h"

#include <chrono>
#include <thread>


CRequestSlotStates::CRequestSlotStates(int capacity)
    : m_nCapacity(capacity > 0 ? capacity : 0),
      m_size(capacity > 0 ? capacity : 0),
      m_states(new std::atomic<int32_t>[size_t(m_size)])
{
    for (int i = 0; i < m_size; ++i) m_states[size_t(i)].store(SLOT_FREE);
    for (auto& c : m_counters) c.store(0);
    m_counters[SLOT_FREE].store(m_size);
}

CRequestSlotStates::~CRequestSlotStates() { Close(); }

int32_t CRequestSlotStates::GetState(int index) const
{
    if (index < 0 || index >= m_size) return SLOT_CHANGING;
    return m_states[size_t(index)].load();
}

int CRequestSlotStates::Claim()
{
    const int n = m_nCapacity.load();
    for (int i = 0; i < n && i < m_size; ++i) {
        int32_t expected = SLOT_FREE;
        // When two threads want the same free slot, one swap succeeds and the loser tries the next
        // slot.
        if (!m_states[size_t(i)].compare_exchange_strong(expected, SLOT_CHANGING)) continue;
        m_states[size_t(i)].store(SLOT_DOWNLOADING);
        m_counters[SLOT_FREE].fetch_sub(1);
        m_counters[SLOT_DOWNLOADING].fetch_add(1);
        return i;
    }
    return -1;
}

BOOL CRequestSlotStates::Take(int index, int32_t from)
{
    if (index < 0 || index >= m_size || from < 0 || from > 4) return FALSE;
    int32_t expected = from;
    return m_states[size_t(index)].compare_exchange_strong(expected, SLOT_CHANGING) ? TRUE : FALSE;
}

void CRequestSlotStates::Release(int index, int32_t from, int32_t to)
{
    if (index < 0 || index >= m_size || from < 0 || from > 4 || to < 0 || to > 4) return;
    int32_t expected = SLOT_CHANGING;
    // Works only on a slot held through Take; otherwise neither state nor counters change.
    if (!m_states[size_t(index)].compare_exchange_strong(expected, to)) return;
    m_counters[from].fetch_sub(1);
    m_counters[to].fetch_add(1);
}

BOOL CRequestSlotStates::ChangeFrom(int index, int32_t from, int32_t to)
{
    if (to < 0 || to > 4 || !Take(index, from)) return FALSE;
    Release(index, from, to);
    return TRUE;
}

BOOL CRequestSlotStates::Change(int index, int32_t to)
{
    if (index < 0 || index >= m_size) return FALSE;
    const int32_t current = m_states[size_t(index)].load();
    if (current == SLOT_CHANGING) return FALSE;
    return ChangeFrom(index, current, to);
}

int CRequestSlotStates::FindFirst(int32_t state) const
{
    if (Count(state) <= 0) return -1;
    for (int i = 0; i < m_size; ++i)
        if (m_states[size_t(i)].load() == state) return i;
    return -1;
}

BOOL SpeedRuleAccepts(const CSpeedReading& reading, const CSpeedRuleCase& rule, uint32_t visible,
                      uint32_t proposalVisible, int32_t farthest, std::atomic<uint32_t>& delivery)
{
    if (reading.noThrottling) return TRUE;
    double v = 0.0;
    if (reading.flying || rule.ignoreFlying) v = reading.speed;
    if (v > kSpeedRuleLimit) return FALSE;
    uint32_t d = delivery.load(std::memory_order_relaxed);
    // A delivery time above 10 is stored back as 0 and no longer counts against the offer.
    if (d > 10) {
        delivery.store(0, std::memory_order_relaxed);
        d = 0;
    }
    if (v > 0.0) {
        if (rule.refuseWhileMoving) return FALSE;
        if (visible <= proposalVisible) return FALSE;
        // With farthest 1000, v 100 and d 4 the margin is 10 - 4 = 6, which passes a threshold of
        // 0.
        return double(farthest) / v - double(d) > rule.threshold ? TRUE : FALSE;
    }
    return visible > proposalVisible ? TRUE : FALSE;
}

void WaitWhileChanging(const CRequestSlotStates& table, int index)
{
    // Gives up after 60000 sleeps, at least a minute, so the slot may still be changing on return.
    for (int k = 0; k < 60000 && table.GetState(index) == SLOT_CHANGING; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
