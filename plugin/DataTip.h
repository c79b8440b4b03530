// The hover tip: a small popup with lines of help text that shows next to
// the mouse when the pointer rests on an active area of the owner for a
// moment. Any key, a button press or moving away hides it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "PluginApi.h"
#include "WindowTimers.h"

class CDataTip;

// The owner answers for the tip text: it replaces the tip's lines and
// answers true, or answers false when nothing is to be shown.
class IDataTipOwner {
public:
    virtual ~IDataTipOwner() = default;
    virtual bool GetTipText(CDataTip& tip, QPoint screenPoint) = 0;
};

class PLUGIN_API CDataTip : public QWidget {
public:
    static constexpr int kTimerId = 1010;
    static constexpr int kDelayMs = 800;
    static constexpr uint32_t kBackground = 0xFFF5F1;  // red 0xF1, green 0xF5, blue 0xFF

    // ownerWidget receives the clicks made on the tip.
    explicit CDataTip(IDataTipOwner* owner = nullptr, QWidget* ownerWidget = nullptr);
    ~CDataTip() override;

    // Creates the window (popup, 10 x 10 at the origin) owned by parent.
    bool Create(QWidget* parent);
    bool IsCreated() const { return m_created; }
    void SetEnabled(bool on) { m_enabled = on; }
    bool IsTipEnabled() const { return m_enabled; }
    void SetHoverPoint(int x, int y);
    QPoint HoverPoint() const { return m_hover; }
    void Hide();

    QStringList& Lines() { return m_lines; }
    void SetLines(const QStringList& lines) { m_lines = lines; }

    // The timer interface (Qt timers of the tip unless set) and the cursor
    // position source (the system cursor unless set; false when unknown).
    void SetTimers(IWindowTimers* timers) { m_timers = timers ? timers : m_ownTimers.get(); }
    void SetCursorSource(std::function<bool(QPoint*)> source) { m_cursor = std::move(source); }

    // Process-wide state (tests).
    static CDataTip* ShownTip();
    static int LivingCount();
    static bool KeyboardFilterInstalled();
    static QFont TipFont();
    QRect HoverRect() const { return m_hoverRect; }

    // Runs when timer 1010 expires.
    void OnTimer();

protected:
    void paintEvent(class QPaintEvent* event) override;
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(class QMouseEvent* event) override;
    void mouseMoveEvent(class QMouseEvent* event) override;

private:
    void Show();
    void Forward(class QMouseEvent* event);

    IDataTipOwner* m_owner;
    QWidget* m_ownerWidget;
    QWidget* m_parent = nullptr;
    QStringList m_lines;
    QPoint m_offset{6, -3};
    QPoint m_hover{0, 0};
    bool m_enabled = false;
    bool m_created = false;
    int m_timerId = 0;
    QRect m_hoverRect;
    std::unique_ptr<IWindowTimers> m_ownTimers;
    IWindowTimers* m_timers = nullptr;
    std::function<bool(QPoint*)> m_cursor;
};
