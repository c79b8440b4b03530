/*
 * Paints what the control composes and drives its polling. The timer calls Poll, and the control's
 * change notice then sets the timer anew and asks for a repaint, so period, pause and attachment
 * take effect without the host calling the widget.
 */
#include "OverviewWidget.h"

#include <QImage>
#include <QPainter>

COverviewWidget::COverviewWidget(COverviewCtrl& control, QWidget* parent) : QWidget(parent), m_control(control)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { m_control.Poll(); });
    m_control.SetChangeListener([this] {
        Rearm();
        update();
    });
    Rearm();
}

// The listener captures this widget, so the control must forget it before the widget is gone.
COverviewWidget::~COverviewWidget() { m_control.SetChangeListener(nullptr); }

void COverviewWidget::Rearm()
{
    if (m_control.AttachedViewer() && !m_control.IsPaused()) {
        const int period = static_cast<int>(m_control.GetRefreshPeriod());
        // Starting a running timer begins its wait again, so frequent change notices could keep
        // putting off the next poll. It is restarted only for a new period.
        if (!m_timer.isActive() || m_timer.interval() != period) m_timer.start(period);
    } else {
        m_timer.stop();
    }
}

void COverviewWidget::paintEvent(QPaintEvent*)
{
    const int w = width(), h = height();
    std::vector<uint8_t> pixels = m_control.Compose(w, h);
    if (pixels.empty()) return;
    // Blue, green, red, alpha in memory is a 32-bit ARGB word on this machine.
    const QImage view(pixels.data(), w, h, w * 4, QImage::Format_ARGB32);
    QPainter painter(this);
    painter.drawImage(0, 0, view);
    if (m_control.GetBorderStyle() != 0) {
        painter.setPen(Qt::black);
        painter.drawRect(0, 0, w - 1, h - 1);
    }
}
