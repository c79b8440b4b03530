/*
 * Turns a resting pointer into a text popup. SetHoverPoint restarts a one-shot timer, OnTimer asks
 * the owner for the lines if the cursor is still on that point, and the tip then sizes itself to
 * the text, grabs the mouse and becomes g_shown. Showing a tip first hides the one before, so the
 * process shows one at a time. An event filter on the application, installed with the first tip
 * and removed with the last, hides the shown tip on other input. A tip starts disabled and cannot
 * appear before Create.
 */
#include "DataTip.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "QtTimers.h"

namespace {

// Shared by every tip of the process.
CDataTip* g_shown = nullptr;
uint16_t g_living = 0;

// Stands in for the thread's keyboard hook: any keyboard event hides the
// tip shown, and is always passed on. A button pressed anywhere else hides
// it too.
class KeyboardFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            if (g_shown) g_shown->Hide();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Qt hands a press to the window object before the widget in it, and an application
            // filter sees both deliveries. Without the isWidgetType test, a press on the tip would
            // hide it during the first one, before its own handler could forward the click.
            if (g_shown && watched != g_shown && watched->isWidgetType()) g_shown->Hide();
            break;
        default:
            break;
        }
        return false;
    }
};
KeyboardFilter* g_filter = nullptr;

QColor ColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

QFont CDataTip::TipFont()
{
    // The system's variable-pitch font, 1.3 times as high, truncated.
    QFont f = QApplication::font();
    // pixelSize() is -1 for a font sized in points, so the size is scaled in the unit the font
    // uses. For example, 9 points give 11.7, which becomes 11.
    if (f.pixelSize() > 0)
        f.setPixelSize(static_cast<int>(f.pixelSize() * 1.3));
    else
        f.setPointSize(static_cast<int>(f.pointSizeF() * 1.3));
    return f;
}

CDataTip::CDataTip(IDataTipOwner* owner, QWidget* ownerWidget)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), m_owner(owner), m_ownerWidget(ownerWidget)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    m_ownTimers = std::make_unique<plugin::CQtTimers>(this);
    m_timers = m_ownTimers.get();
    m_cursor = [](QPoint* p) {
        *p = QCursor::pos();
        return true;
    };
    if (g_living++ == 0 && qApp && !g_filter) {
        g_filter = new KeyboardFilter;
        qApp->installEventFilter(g_filter);
    }
}

CDataTip::~CDataTip()
{
    if (m_timers) m_timers->KillTimer(kTimerId);
    if (g_shown == this) g_shown = nullptr;
    if (g_living > 0 && --g_living == 0 && g_filter) {
        if (qApp) qApp->removeEventFilter(g_filter);
        delete g_filter;
        g_filter = nullptr;
    }
}

CDataTip* CDataTip::ShownTip() { return g_shown; }
int CDataTip::LivingCount() { return g_living; }
bool CDataTip::KeyboardFilterInstalled() { return g_filter != nullptr; }

bool CDataTip::Create(QWidget* parent)
{
    m_parent = parent;
    setParent(parent, Qt::ToolTip | Qt::FramelessWindowHint);
    setGeometry(0, 0, 10, 10);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorRef(kBackground));
    setPalette(pal);
    setAutoFillBackground(true);
    m_created = true;
    return m_created;
}

void CDataTip::SetHoverPoint(int x, int y)
{
    if (!m_enabled || QPoint(x, y) == m_hover) return;
    m_hover = QPoint(x, y);
    // A new point starts the whole delay again, while a repeat of the same point has already
    // returned and leaves the running timer alone.
    m_timers->KillTimer(kTimerId);
    m_timers->SetTimer(kTimerId, kDelayMs, [this] { OnTimer(); });
    m_timerId = kTimerId;
}

void CDataTip::OnTimer()
{
    m_timers->KillTimer(kTimerId);
    m_timerId = 0;
    QPoint cursor;
    if (!m_enabled || !m_cursor || !m_cursor(&cursor)) return;
    if (cursor != m_hover) return;
    if (m_owner && m_owner->GetTipText(*this, m_hover)) Show();
}

void CDataTip::Show()
{
    if (!m_created || m_lines.isEmpty()) return;
    if (g_shown) g_shown->Hide();
    const QFontMetrics fm(TipFont());
    int textWidth = 0, lineHeight = 0;
    for (const QString& line : m_lines) {
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
        lineHeight = fm.height();
    }
    const int textHeight = lineHeight * int(m_lines.size());
    int left = m_hover.x(), right = m_hover.x() + textWidth + 2;
    int top = m_hover.y() - textHeight, bottom = m_hover.y();
    left -= 4;
    right += 4;
    top -= 2;
    bottom += 2;
    const QRect r = QRect(left, top, right - left, bottom - top).translated(m_offset);
    setGeometry(r);
    show();
    raise();
    // With the grab, moves outside the popup reach mouseMoveEvent too, which hides the tip once
    // the pointer leaves the 5 x 5 pixel square around the hover point.
    grabMouse();
    m_hoverRect = QRect(m_hover - QPoint(2, 2), m_hover + QPoint(2, 2));
    g_shown = this;
}

void CDataTip::Hide()
{
    if (QWidget::mouseGrabber() == this) releaseMouse();
    if (!m_created) return;
    hide();
    m_timers->KillTimer(kTimerId);
    m_timerId = 0;
    if (g_shown == this) g_shown = nullptr;
}

void CDataTip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(TipFont());
    p.setPen(Qt::black);
    const QFontMetrics fm(TipFont());
    const int lineHeight = fm.height();
    int y = 1;
    for (const QString& line : m_lines) {
        p.drawText(QRect(1, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignTop, line);
        y += lineHeight;
    }
}

void CDataTip::Forward(QMouseEvent* event)
{
    if (!m_ownerWidget) return;
    const QPointF global = event->globalPosition();
    const QPointF local = m_ownerWidget->mapFromGlobal(global);
    QMouseEvent copy(event->type(), local, global, event->button(), event->buttons(), event->modifiers());
    QApplication::sendEvent(m_ownerWidget, &copy);
}

void CDataTip::mousePressEvent(QMouseEvent* event)
{
    // The tip goes first, so that the mouse grab is released before the owner widget handles the
    // forwarded click.
    Hide();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) Forward(event);
    QWidget::mousePressEvent(event);
}

void CDataTip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        Hide();
        Forward(event);
    }
    QWidget::mouseReleaseEvent(event);
}

void CDataTip::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (isVisible() && !m_hoverRect.contains(global)) Hide();
    QWidget::mouseMoveEvent(event);
}
