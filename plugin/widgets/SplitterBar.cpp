/*
 * Moves a bar between neighbouring widgets in two phases: during a drag only a tracking block
 * moves, and the release then moves the bar itself and fits the panes around it. Create comes
 * before the placing calls, because it sets the parent, the direction and the first limits. Drag
 * positions are kept in screen coordinates, limits and geometry in parent coordinates, so the
 * handlers convert between them. Without two panes RecalcLayout changes nothing, and a release
 * just moves the bar and reports it.
 */
#include "SplitterBar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "ControlNotify.h"

SplitterMetrics GetSplitterMetrics()
{
    // A sizing frame as wide as the style's splitter handle, never under 4,
    // and a one-pixel border.
    const int handle = QApplication::style()->pixelMetric(QStyle::PM_SplitterWidth);
    return {std::max(4, handle), 1};
}

CSplitterBar::CSplitterBar(QWidget* parent) : QWidget(parent) {}

bool CSplitterBar::Create(QWidget* parent, const QRect& rect, int id, bool horizontal)
{
    if (!parent)
        return false;
    m_horizontal = horizontal;
    setParent(parent);
    setObjectName(QString::number(id));
    setGeometry(rect);
    setCursor(horizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
    raise();
    // Needs the parent and direction set above. The show() that follows is needed because
    // setParent() hides the widget.
    TakeLimitsFromParent();
    show();
    return true;
}

void CSplitterBar::TakeLimitsFromParent()
{
    if (!parentWidget())
        return;
    const QRect client = parentWidget()->rect();
    m_lower = m_horizontal ? client.top() : client.left();
    // QRect's bottom() and right() are the last pixel inside, so adding 1 makes the upper limit
    // the edge just past the client area.
    m_upper = m_horizontal ? client.bottom() + 1 : client.right() + 1;
}

void CSplitterBar::SetPanes(QWidget* first, QWidget* second)
{
    m_first = first;
    m_second = second;
    if (!first || !second)
        return;
    const int f = GetSplitterMetrics().frame;
    const QRect a = first->geometry();
    const QRect b = second->geometry();
    if (m_horizontal) {
        const int bottom = a.bottom() + 1;
        // Centres the bar on the first pane's far edge. Halving and doubling keeps the thickness
        // even: a frame of 5 gives 4. With a frame of 4 and an edge at 100, the bar covers 98 to
        // 101.
        setGeometry(a.left(), bottom - f / 2, a.width(), f / 2 * 2);
    } else {
        const int right = a.right() + 1;
        setGeometry(right - f / 2, a.top(), f / 2 * 2, a.height());
    }
    RecalcLayout();
    // The panes' outer edges replace the parent's limits. RecalcLayout moves only the inner edges,
    // so the copies in a and b still hold here.
    m_lower = m_horizontal ? a.top() : a.left();
    m_upper = m_horizontal ? b.bottom() + 1 : b.right() + 1;
}

void CSplitterBar::PlaceBelow(QWidget* pane)
{
    if (!m_horizontal || !pane)
        return;
    const int f = GetSplitterMetrics().frame;
    const QRect r = pane->geometry();
    // The bar straddles the pane's top edge, reaching two pixels into it: top 100 and frame 4 give
    // 98 to 101.
    setGeometry(r.left(), r.top() - f + 2, r.width(), f);
}

void CSplitterBar::PlaceLeftOf(QWidget* pane, int extraAbove, int extraBelow)
{
    if (m_horizontal || !pane)
        return;
    const int f = GetSplitterMetrics().frame;
    const QRect r = pane->geometry();
    setGeometry(r.left() + 2 - f, r.top() - extraAbove, f, r.height() + extraAbove + extraBelow);
}

void CSplitterBar::RecalcLayout()
{
    if (!m_first || !m_second)
        return;
    const int border = GetSplitterMetrics().border;
    const QRect bar = geometry();
    QRect a = m_first->geometry();
    QRect b = m_second->geometry();
    if (m_horizontal) {
        // Each pane runs under the bar by the border width. A bar covering 98 to 101 with border 1
        // ends the first pane at 98 and starts the second at 101.
        a.setBottom(bar.top() + border - 1);
        b.setTop(bar.bottom() + 1 - border);
    } else {
        a.setRight(bar.left() + border - 1);
        b.setLeft(bar.right() + 1 - border);
    }
    m_first->setGeometry(a);
    m_second->setGeometry(b);
    if (parentWidget())
        parentWidget()->update();
}

void CSplitterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QColor(36, 36, 36));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CSplitterBar::DrawTracker(const QPoint& screen)
{
    if (!parentWidget())
        return;
    // Only the coordinate along the drag follows the pointer; the other stays as it was at the
    // press.
    QRect r = m_dragStart;
    if (m_horizontal)
        r.moveTop(screen.y());
    else
        r.moveLeft(screen.x());
    m_previousTrack = m_track;
    m_track = QRect(parentWidget()->mapFromGlobal(r.topLeft()), r.size());
    // An inverted drag rectangle as thick as the bar is a solid block.
    if (!m_tracker) {
        // A child of the parent rather than of the bar, so it can be drawn outside the bar. It is
        // made once and reused by later drags.
        m_tracker = new QWidget(parentWidget());
        m_tracker->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_tracker->setAutoFillBackground(true);
        QPalette pal = m_tracker->palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        m_tracker->setPalette(pal);
    }
    m_tracker->setGeometry(m_track);
    m_tracker->show();
    m_tracker->raise();
}

void CSplitterBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The grab keeps move and release events coming here once the pointer leaves the thin bar.
        grabMouse();
        m_dragging = true;
        m_dragStart = QRect(mapToGlobal(QPoint(0, 0)), size());
        m_track = QRect();
        DrawTracker(event->globalPosition().toPoint());
    }
    QWidget::mousePressEvent(event);
}

void CSplitterBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        DrawTracker(event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CSplitterBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging && event->button() == Qt::LeftButton && parentWidget()) {
        const QPoint screen = event->globalPosition().toPoint();
        DrawTracker(screen);
        const int released = m_horizontal ? screen.y() : screen.x();
        QWidget* parent = parentWidget();
        const QPoint lowerScreen = parent->mapToGlobal(QPoint(m_lower, m_lower));
        const QPoint upperScreen = parent->mapToGlobal(QPoint(m_upper, m_upper));
        const int lo = m_horizontal ? lowerScreen.y() : lowerScreen.x();
        const int hi = m_horizontal ? upperScreen.y() : upperScreen.x();
        // Ordering the bounds matters because std::clamp needs low <= high. With limits 0 and 400
        // in a parent at screen y 100, a release at 650 clamps to 500, which puts the bar at 400
        // in the parent.
        const int clamped = std::clamp(released, std::min(lo, hi), std::max(lo, hi));
        QRect target = m_dragStart;
        if (m_horizontal)
            target.moveTop(clamped);
        else
            target.moveLeft(clamped);
        move(parent->mapFromGlobal(target.topLeft()));
        repaint();
        releaseMouse();
        m_dragging = false;
        if (m_tracker)
            m_tracker->hide();
        // Runs after move() because it reads the bar's new geometry, and before the notification
        // so the receiver finds the panes already fitted.
        RecalcLayout();
        if (IControlNotify* notify = FindControlNotify(this))
            notify->OnControlNotify(kMsgSplitterMoved, released, reinterpret_cast<intptr_t>(this));
    }
    QWidget::mouseReleaseEvent(event);
}
