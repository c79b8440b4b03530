// Drawn scroll strips that stand in for a window's own scroll bars: arrows,
// track and thumb painted from bitmaps, scroll commands sent to a target,
// and the thumb following the target's scroll position.
#pragma once

#include <QWidget>

#include <memory>

#include "WindowTimers.h"

// What a strip scrolls: its scroll limit and position on the strip's axis,
// and the scroll commands (the codes of CatalogTree.h: line, page, thumb
// position and thumb track with a position).
class IScrollTarget {
public:
    virtual ~IScrollTarget() = default;
    virtual int ScrollLimit(Qt::Orientation axis) const = 0;
    virtual int ScrollPos(Qt::Orientation axis) const = 0;
    virtual void ScrollCommand(Qt::Orientation axis, int code, int pos) = 0;
};

class CScrollStrip : public QWidget {
public:
    static constexpr int kArrow = 26;      // arrow length along the strip
    static constexpr int kThumb = 43;      // thumb length
    static constexpr int kThumbStart = 25;  // lowest thumb position
    static constexpr int kRepeatMs = 50;
    static constexpr int kFlashMs = 50;
    enum : int { TIMER_REPEAT = 1, TIMER_DELAY = 2, TIMER_FLASH = 3 };

    ~CScrollStrip() override;

    void SetTarget(IScrollTarget* target) { m_target = target; }
    // Scale and thumb position from the target's limit and position.
    void TakeThumbFromTarget();

    int ThumbPosition() const { return m_thumbPos; }
    double Scale() const { return m_scale; }
    bool PageBackFlash() const { return m_flashBack; }
    bool PageForwardFlash() const { return m_flashForward; }
    Qt::Orientation Axis() const { return m_axis; }
    // Length along the strip's axis.
    int Length() const;
    // The strip as painted (off screen).
    QImage Picture() const;

protected:
    CScrollStrip(Qt::Orientation axis, IWindowTimers* timers, QWidget* parent);
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int Along(QPoint p) const;
    bool InFirstArrow(int at) const { return at >= 0 && at < kArrow; }
    bool InSecondArrow(int at) const { return at >= Length() - kArrow && at < Length(); }
    bool HasThumb() const;
    void ApplyBounds();
    void Send(int code, int pos = 0);
    void OnRepeat();
    void OnFlashEnd();

    Qt::Orientation m_axis;
    std::unique_ptr<IWindowTimers> m_ownTimers;
    IWindowTimers* m_timers;
    IScrollTarget* m_target = nullptr;
    int m_thumbPos = kThumbStart;
    double m_scale = 0;
    bool m_firstPressed = false;
    bool m_secondPressed = false;
    bool m_thumbPressed = false;
    bool m_dragging = false;
    bool m_flashBack = false;
    bool m_flashForward = false;
    int m_pendingPage = -1;
};

// Horizontal strip, 20 pixels high: left arrow, track, right arrow, thumb.
class CHorzScrollStrip : public CScrollStrip {
public:
    explicit CHorzScrollStrip(QWidget* parent = nullptr, IWindowTimers* timers = nullptr)
        : CScrollStrip(Qt::Horizontal, timers, parent)
    {
    }
};

// Vertical strip, 20 pixels wide: up arrow, track, down arrow, thumb.
class CVertScrollStrip : public CScrollStrip {
public:
    explicit CVertScrollStrip(QWidget* parent = nullptr, IWindowTimers* timers = nullptr)
        : CScrollStrip(Qt::Vertical, timers, parent)
    {
    }
};
