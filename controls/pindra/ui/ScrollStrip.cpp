/*
 * Draws a scroll strip and turns the mouse on it into scroll commands for the target. The target
 * owns the scroll position: after line and page commands the thumb is placed again from the
 * target's limit and position, while a drag goes the other way, from thumb pixels to a position.
 * m_scale, in pixels per scroll unit, links the two. Timers repeat a held arrow and end the black
 * flash that comes before a page step.
 */
#include "ScrollStrip.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "../CatalogTree.h"
#include "PindraArt.h"
#include "QtWindowTimers.h"

CScrollStrip::CScrollStrip(Qt::Orientation axis, IWindowTimers* timers, QWidget* parent)
    : QWidget(parent), m_axis(axis)
{
    if (!timers) {
        m_ownTimers = std::make_unique<CQtWindowTimers>(this);
        timers = m_ownTimers.get();
    }
    m_timers = timers;
    // Picture fills the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The timer callbacks hold `this`, and timers passed in by the caller may outlive the strip.
CScrollStrip::~CScrollStrip()
{
    m_timers->KillTimer(TIMER_REPEAT);
    m_timers->KillTimer(TIMER_DELAY);
    m_timers->KillTimer(TIMER_FLASH);
}

int CScrollStrip::Length() const { return m_axis == Qt::Horizontal ? width() : height(); }
int CScrollStrip::Along(QPoint p) const { return m_axis == Qt::Horizontal ? p.x() : p.y(); }
bool CScrollStrip::HasThumb() const { return m_target && m_target->ScrollLimit(m_axis) != 0; }

// With length 200 a thumb beyond 129 is set to 132. The lower bound comes last and so wins on a
// strip too short for both: below 93 pixels the thumb stays at 25.
void CScrollStrip::ApplyBounds()
{
    const int L = Length();
    if (m_thumbPos + kThumb > L - 28) m_thumbPos = L - 68;
    if (m_thumbPos < kThumbStart) m_thumbPos = kThumbStart;
}

void CScrollStrip::TakeThumbFromTarget()
{
    const int limit = m_target ? m_target->ScrollLimit(m_axis) : 0;
    const int pos = m_target ? m_target->ScrollPos(m_axis) : 0;
    // Without a range the thumb is not drawn and stays at its start.
    m_scale = limit != 0 ? double(Length() - 95) / limit : 0.0;
    // With length 195 and limit 200 the scale is 100 / 200 = 0.5, so scroll position 50 puts the
    // thumb at 25 + 25 = 50.
    m_thumbPos = kThumbStart + static_cast<int>(std::trunc(m_scale * pos));
    ApplyBounds();
    update();
}

void CScrollStrip::Send(int code, int pos)
{
    if (m_target) m_target->ScrollCommand(m_axis, code, pos);
}

QImage CScrollStrip::Picture() const
{
    const int L = Length();
    QImage image(size(), QImage::Format_RGB32);
    const bool horz = m_axis == Qt::Horizontal;
    image.fill(horz ? QColor(76, 85, 118) : QColor(74, 82, 107));
    QPainter p(&image);
    // Turns a stretch along the axis into a rectangle across the full width of the strip, so both
    // orientations share the drawing below.
    auto place = [&](int at, int length) {
        return horz ? QRect(at, 0, length, height()) : QRect(0, at, width(), length);
    };
    p.drawPixmap(place(0, kArrow), PindraBitmap(horz ? 140 : 142));
    if (L - 2 * kArrow > 0) p.drawPixmap(place(kArrow, L - kArrow - kArrow), PindraBitmap(horz ? 139 : 143));
    if (m_flashBack) p.fillRect(place(kArrow, m_thumbPos - kArrow), Qt::black);
    // This flash starts at the thumb's own position, so the thumb has to be drawn after it.
    if (m_flashForward) p.fillRect(place(m_thumbPos, L - kArrow - m_thumbPos), Qt::black);
    p.drawPixmap(place(L - kArrow, kArrow), PindraBitmap(horz ? 138 : 145));
    if (HasThumb()) p.drawPixmap(place(m_thumbPos, kThumb), PindraBitmap(horz ? 137 : 144));
    return image;
}

void CScrollStrip::paintEvent(QPaintEvent*)
{
    // Painted off screen and copied in one piece.
    QPainter p(this);
    p.drawImage(0, 0, Picture());
}

void CScrollStrip::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const int at = Along(e->position().toPoint());
    // The thumb is tested before the arrows because at its lowest position, 25, it covers the last
    // pixel of the first arrow.
    if (HasThumb() && at >= m_thumbPos && at < m_thumbPos + kThumb) {
        m_thumbPressed = true;
    } else if (InFirstArrow(at) || InSecondArrow(at)) {
        (InFirstArrow(at) ? m_firstPressed : m_secondPressed) = true;
        // The first repeat comes after 100 ms, the delay plus one repeat period; a shorter click
        // gives just the line sent on release.
        m_timers->SetTimer(TIMER_DELAY, kRepeatMs, [this] {
            // Window timers keep firing until killed, so without this the delay would restart the
            // repeat each time.
            m_timers->KillTimer(TIMER_DELAY);
            m_timers->SetTimer(TIMER_REPEAT, kRepeatMs, [this] { OnRepeat(); });
        });
    }
}

void CScrollStrip::OnRepeat()
{
    if (m_firstPressed) Send(SB_LINEUP);
    if (m_secondPressed) Send(SB_LINEDOWN);
    TakeThumbFromTarget();
}

void CScrollStrip::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_thumbPressed) return;
    if (m_axis == Qt::Horizontal) m_dragging = true;
    // Keeps the middle of the 43-pixel thumb under the pointer.
    m_thumbPos = Along(e->position().toPoint()) - 21;
    ApplyBounds();
    const int limit = m_target ? m_target->ScrollLimit(m_axis) : 0;
    m_scale = limit != 0 ? double(Length() - 95) / limit : 0.0;
    // The reverse of TakeThumbFromTarget: at scale 0.5 a thumb at 75 gives (75 - 25) / 0.5 = 100.
    // A zero scale means there is no range, and sends 0 rather than dividing by it.
    Send(SB_THUMBTRACK, m_scale != 0 ? static_cast<int>(std::trunc((m_thumbPos - kThumbStart) / m_scale)) : 0);
    update();
}

void CScrollStrip::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    m_timers->KillTimer(TIMER_REPEAT);
    m_timers->KillTimer(TIMER_DELAY);
    const int at = Along(e->position().toPoint());
    const bool horz = m_axis == Qt::Horizontal;
    const bool inFirst = InFirstArrow(at), inSecond = InSecondArrow(at);
    // The horizontal strip steps on any release over an arrow; the vertical one only if the press
    // began on that same arrow.
    if (inFirst && (horz || m_firstPressed)) Send(SB_LINEUP);
    if (inSecond && (horz || m_secondPressed)) Send(SB_LINEDOWN);
    if (inFirst || inSecond) TakeThumbFromTarget();
    if (m_thumbPressed) {
        Send(SB_THUMBPOSITION,
             m_scale != 0 ? static_cast<int>(std::trunc((m_thumbPos - kThumbStart) / m_scale)) : 0);
    } else if (!inFirst && !inSecond && m_pendingPage < 0) {
        // A page toward the release point, after the track there has
        // flashed black for a moment.
        const bool forward = at > m_thumbPos;
        (forward ? m_flashForward : m_flashBack) = true;
        m_pendingPage = forward ? SB_PAGEDOWN : SB_PAGEUP;
        update();
        m_timers->SetTimer(TIMER_FLASH, kFlashMs, [this] { OnFlashEnd(); });
    }
    m_firstPressed = m_secondPressed = m_thumbPressed = m_dragging = false;
}

void CScrollStrip::OnFlashEnd()
{
    m_timers->KillTimer(TIMER_FLASH);
    m_flashBack = m_flashForward = false;
    update();
    const int code = m_pendingPage;
    // Cleared before sending, so the strip can already accept a new page while the target handles
    // this one.
    m_pendingPage = -1;
    if (code >= 0) Send(code);
    TakeThumbFromTarget();
}
