// Window timers of a control or widget: numbered timers that call back on
// the window's thread. Programs drive them with QTimer; tests drive them with
// explicit ticks (CTickTimers), so that timings are exact and instant.
#pragma once

#include <functional>
#include <map>
#include <utility>

class IWindowTimers {
public:
    virtual ~IWindowTimers() = default;
    // Starts timer `id` (restarting it when it runs) to call `fire` every
    // `periodMs` milliseconds until killed.
    virtual void SetTimer(int id, int periodMs, std::function<void()> fire) = 0;
    virtual void KillTimer(int id) = 0;
};

// Timers that advance only when told: Advance(ms) moves the clock and fires
// every due timer in time order (ties by id), each as often as it fell due.
class CTickTimers : public IWindowTimers {
public:
    void SetTimer(int id, int periodMs, std::function<void()> fire) override
    {
        Timer& t = m_timers[id];
        t.period = periodMs < 1 ? 1 : periodMs;
        t.due = m_now + t.period;
        t.fire = std::move(fire);
    }
    void KillTimer(int id) override { m_timers.erase(id); }

    bool IsRunning(int id) const { return m_timers.count(id) != 0; }
    int Period(int id) const
    {
        auto it = m_timers.find(id);
        return it == m_timers.end() ? 0 : it->second.period;
    }
    long long Now() const { return m_now; }

    void Advance(long long ms)
    {
        const long long end = m_now + ms;
        for (;;) {
            int id = 0;
            long long due = end + 1;
            for (const auto& [i, t] : m_timers)
                if (t.due < due) { due = t.due; id = i; }
            if (due > end) break;
            m_now = due;
            Timer& t = m_timers[id];
            t.due += t.period;
            // The handler may kill or restart any timer, this one included.
            std::function<void()> fire = t.fire;
            fire();
        }
        m_now = end;
    }

private:
    struct Timer {
        int period = 1;
        long long due = 0;
        std::function<void()> fire;
    };
    std::map<int, Timer> m_timers;
    long long m_now = 0;
};

// The timers of one window inside a set shared by several: ids are moved by
// a fixed offset, so that one tick source can drive a window and its
// children in tests.
class CTimerIdSpace : public IWindowTimers {
public:
    CTimerIdSpace(IWindowTimers* base, int offset) : m_base(base), m_offset(offset) {}
    void SetTimer(int id, int periodMs, std::function<void()> fire) override
    {
        m_base->SetTimer(id + m_offset, periodMs, std::move(fire));
    }
    void KillTimer(int id) override { m_base->KillTimer(id + m_offset); }

private:
    IWindowTimers* m_base;
    int m_offset;
};
