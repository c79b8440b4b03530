// Window timers of a widget on QTimer: one single-purpose timer per id.
#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "WindowTimers.h"

namespace plugin {

class CQtTimers : public IWindowTimers {
public:
    explicit CQtTimers(QObject* owner) : m_owner(owner) {}
    ~CQtTimers() override
    {
        for (auto& [id, t] : m_timers) t->stop();
    }
    void SetTimer(int id, int periodMs, std::function<void()> fire) override
    {
        KillTimer(id);
        auto t = std::make_unique<QTimer>();
        QObject::connect(t.get(), &QTimer::timeout, m_owner, std::move(fire));
        t->start(periodMs);
        m_timers[id] = std::move(t);
    }
    void KillTimer(int id) override
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        // The timer may be the one whose handler runs now.
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }

private:
    QObject* m_owner;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace plugin
