// Window timers on QTimer, owned by a widget.
#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "WindowTimers.h"

class CQtWindowTimers : public IWindowTimers {
public:
    explicit CQtWindowTimers(QObject* owner) : m_owner(owner) {}
    void SetTimer(int id, int periodMs, std::function<void()> fire) override
    {
        KillTimer(id);
        auto t = std::make_unique<QTimer>(m_owner);
        QObject::connect(t.get(), &QTimer::timeout, m_owner, std::move(fire));
        t->start(periodMs);
        m_timers[id] = std::move(t);
    }
    void KillTimer(int id) override
    {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        // The timer may be the one firing: it goes once control returns.
        it->second->stop();
        it->second.release()->deleteLater();
        m_timers.erase(it);
    }

private:
    QObject* m_owner;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};
