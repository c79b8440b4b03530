/*
 * Shows a frameless window shaped like a speech balloon whose tail points at an anchor, with an
 * optional icon, title, close button, text and link. Create stores the texts and options, sizes
 * and places the window, installs the event filters and starts the fade and the time-out. The
 * drawing methods serve twice: without a painter they measure for the layout, with one they paint,
 * so both uses share the same arithmetic. Clicks, keys, mouse moves, timers and window closing all
 * lead to CloseBalloon, which may first wait or fade out, and finishClose then ends the balloon
 * once.
 */
#include "BalloonHelp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>

namespace {

// Held in a function-local static, so it exists on first use whatever the order of static
// initialisation. While it is empty, opacitySupported goes by the platform name.
std::function<bool()>& opacitySource()
{
    static std::function<bool()> source;
    return source;
}

std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

bool opacitySupported()
{
    if (opacitySource()) return opacitySource()();
    // Platforms that draw into plain buffers have no per-window opacity.
    static const char* const without[] = {"offscreen", "minimal", "minimalegl", "linuxfb", "vnc", "eglfs"};
    const QString name = QGuiApplication::platformName();
    for (const char* n : without)
        if (name == QLatin1String(n)) return false;
    return true;
}

// Takes a name or a decimal number: "32515" and "IDI_WARNING" both give the warning icon.
// SP_CustomBase stands for no match.
QStyle::StandardPixmap systemIcon(const char* name)
{
    struct Entry {
        const char* name;
        int number;
        QStyle::StandardPixmap pixmap;
    };
    static const Entry table[] = {
        {"IDI_APPLICATION", 32512, QStyle::SP_DesktopIcon},
        {"IDI_HAND", 32513, QStyle::SP_MessageBoxCritical},
        {"IDI_ERROR", 32513, QStyle::SP_MessageBoxCritical},
        {"IDI_QUESTION", 32514, QStyle::SP_MessageBoxQuestion},
        {"IDI_EXCLAMATION", 32515, QStyle::SP_MessageBoxWarning},
        {"IDI_WARNING", 32515, QStyle::SP_MessageBoxWarning},
        {"IDI_ASTERISK", 32516, QStyle::SP_MessageBoxInformation},
        {"IDI_INFORMATION", 32516, QStyle::SP_MessageBoxInformation},
    };
    char* end = nullptr;
    const long number = std::strtol(name, &end, 10);
    // The whole text has to be digits strtol accepts; "32515x" leaves a rest and is compared as a
    // name.
    const bool numeric = end && *end == '\0' && end != name;
    for (const Entry& e : table)
        if (numeric ? number == e.number : std::strcmp(name, e.name) == 0) return e.pixmap;
    return QStyle::SP_CustomBase;
}

// Other buttons give 0, which matches no option bit, so they never close the balloon.
unsigned buttonBit(Qt::MouseButton button, bool down)
{
    switch (button) {
    case Qt::LeftButton: return down ? CBalloonHelp::kCloseOnLButtonDown : CBalloonHelp::kCloseOnLButtonUp;
    case Qt::MiddleButton: return down ? CBalloonHelp::kCloseOnMButtonDown : CBalloonHelp::kCloseOnMButtonUp;
    case Qt::RightButton: return down ? CBalloonHelp::kCloseOnRButtonDown : CBalloonHelp::kCloseOnRButtonUp;
    default: return 0;
    }
}

}  // namespace

void CBalloonHelp::SetOpacitySupportedSource(std::function<bool()> source) { opacitySource() = std::move(source); }
void CBalloonHelp::SetUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener() = std::move(opener); }

CBalloonHelp::CBalloonHelp() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    // Together with the missing focus policy this lets the balloon appear without taking
    // activation or the keyboard from the window being worked in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and the close button could not
    // light up under the cursor.
    setMouseTracking(true);
    const QPalette pal = QApplication::palette();
    m_background = pal.color(QPalette::ToolTipBase);
    m_text = pal.color(QPalette::ToolTipText);
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] { OnTimeout(); });
    m_urlTimer = new QTimer(this);
    m_urlTimer->setSingleShot(true);
    m_urlTimer->setInterval(kUrlDelayMs);
    connect(m_urlTimer, &QTimer::timeout, this, [this] { OnUrlTimer(); });
}

// Covers a balloon destroyed without being closed, for example along with the top-level window
// that Create made its parent.
CBalloonHelp::~CBalloonHelp()
{
    removeHooks();
}

// The balloon deletes itself once closed, because kDeleteThisOnClose is always added: the caller
// must not delete it, nor keep the plain pointer beyond the closing. An unknown icon name just
// leaves the balloon without an icon.
CBalloonHelp* CBalloonHelp::ShowBalloon(const char* title, const char* content, QPoint anchor, const char* icon,
                                        unsigned options, QWidget* owner, const char* url, int timeoutMs,
                                        bool forcedLayout, int maxContentHeight)
{
    auto* b = new CBalloonHelp;
    if (icon && *icon) {
        const QStyle::StandardPixmap which = systemIcon(icon);
        if (which != QStyle::SP_CustomBase) {
            QStyle* style = QApplication::style();
            const int side = std::max(style->pixelMetric(QStyle::PM_SmallIconSize),
                                      style->pixelMetric(QStyle::PM_TitleBarButtonIconSize));
            b->SetIconScaled(style->standardIcon(which).pixmap(side, side), side, side);
        }
    }
    // Both limits go in before Create, whose layout step already reads them.
    b->m_maxContentHeight = maxContentHeight;
    b->m_forcedLayout = forcedLayout;
    if (!b->Create(title, content, anchor, options | kDeleteThisOnClose, owner, url, timeoutMs)) {
        delete b;
        return nullptr;
    }
    return b;
}

// The order of the steps matters: fonts and options are settled before the layout, the layout
// before the first show, and the mouse is grabbed only after it. Null texts count as empty.
bool CBalloonHelp::Create(const char* title, const char* content, QPoint anchor, unsigned options, QWidget* owner,
                          const char* url, int timeoutMs, const QPixmap& icon)
{
    m_content = content ? content : "";
    m_anchor = anchor;
    m_anchorWindow = owner;
    m_options = options;
    m_url = url ? url : "";
    m_timeoutMs = timeoutMs;
    if (!icon.isNull()) m_icon = icon;
    m_title = title ? title : "";
    setWindowTitle(QString::fromStdString(m_title.str()));

    // Owned by the owner's top-level window, so it stays above it.
    QWidget* top = owner ? owner->window() : nullptr;
    if (top) setParent(top, windowFlags());

    // Fonts the caller set beforehand are kept. The title font defaults to a bold copy of the
    // content font as it is now; a later SetContentFont does not change it.
    if (!m_contentFontSet) {
        m_contentFont = QFont(QStringLiteral("Trebuchet MS"));
        m_contentFont.setPointSize(8);
    }
    if (!m_titleFontSet) {
        m_titleFont = m_contentFont;
        m_titleFont.setBold(true);
    }

    // Turning both fades off here spares the later code, which looks only at the option bits, from
    // asking about effects or the platform again.
    if (!QApplication::isEffectEnabled(Qt::UI_AnimateTooltip) || !QApplication::isEffectEnabled(Qt::UI_FadeTooltip) ||
        !opacitySupported())
        m_options |= kDisableFadeIn | kDisableFadeOut;

    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
    if (m_options & kShowTopmost) flags |= Qt::WindowStaysOnTopHint;
    // Changing the flags of a window hides it, so this has to come before show().
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);

    positionWindow();

    // A child widget gets no move event when its top-level window moves, so both are watched to
    // keep the tail on the anchor.
    if (m_anchorWindow) {
        m_anchorWindow->installEventFilter(this);
        if (m_anchorWindow->window() != m_anchorWindow) m_anchorWindow->window()->installEventFilter(this);
    }
    if (m_options & (kCloseOnMouseBits | kCloseOnKeyDown)) {
        // Mouse moves are measured from this point, not from the previous move, so slow drifting
        // adds up and closes the balloon too.
        m_cursorAtCreation = QCursor::pos();
        qApp->installEventFilter(this);
        m_hooked = true;
    }
    // Grabbing lets the balloon see a button release outside the application's windows. It is only
    // decided here, as Qt lets only visible widgets grab; the grab follows show(). A grab held by
    // another widget is left alone.
    if ((m_options & (kCloseOnLButtonUp | kCloseOnMButtonUp | kCloseOnRButtonUp)) && !QWidget::mouseGrabber())
        m_grabbed = true;

    // Has to be set before SetTimeout below, which starts no timer until then. From here on the
    // setters that change the size also lay the balloon out again.
    m_created = true;
    if (!(m_options & kDisableFadeIn)) {
        // Made transparent before show(), or the balloon would flash at full strength before the
        // fade.
        setWindowOpacity(0.0);
        m_fade = new QPropertyAnimation(this, "windowOpacity", this);
        m_fade->setDuration(kFadeMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        show();
        m_fade->start();
    } else {
        show();
    }
    if (m_grabbed) grabMouse();
    // With kDelayClose no time runs yet; the first close request starts it.
    if (!(m_options & kDelayClose)) SetTimeout(m_timeoutMs);
    return true;
}

// The anchor is in the anchor window's own coordinates, or in screen coordinates when there is no
// window.
QPoint CBalloonHelp::anchorOnScreen() const
{
    return m_anchorWindow ? m_anchorWindow->mapToGlobal(m_anchor) : m_anchor;
}

// An anchor outside all screens falls back to the anchor window's screen, then to the primary one,
// and last to a fixed size, so the layout has an area to work with.
QRect CBalloonHelp::workArea() const
{
    QScreen* screen = QGuiApplication::screenAt(anchorOnScreen());
    if (!screen && m_anchorWindow) screen = m_anchorWindow->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QSize CBalloonHelp::contentSize() const
{
    QSize content = DrawContent(nullptr, 0, false);
    return content;
}

void CBalloonHelp::positionWindow()
{
    const QSize header = DrawHeader(nullptr, false);
    QSize content = DrawContent(nullptr, 0, false);
    // Text 500 high with a limit of 300 shows 300 and can scroll by 200. Closing on mouse moves is
    // switched off then, as dragging the text would close the balloon.
    if (content.height() > m_maxContentHeight) {
        m_scrollMax = content.height() - m_maxContentHeight;
        content.setHeight(m_maxContentHeight);
        m_scrolling = true;
        m_scrollOffset = 0;
        m_options &= ~kCloseOnMouseMove;
    }
    // The 4 is the gap between header and content that paintEvent leaves too. ClientRect takes
    // back the 8 in width and 18 of the 23 in height: 4 above, 4 below and 10 for the tail.
    const int clientW = std::max(header.width(), content.width());
    const int clientH = header.height() + content.height() + 4;
    const int w = clientW + 8;
    const int h = clientH + 23;

    const QRect work = workArea();
    const QPoint a = anchorOnScreen();
    // Right and bottom are passed as one past the last pixel, since QRect::right() would be one
    // less than left plus width.
    m_layout = balloon::Place({a.x(), a.y()}, w, h,
                              {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()},
                              m_forcedLayout);
    setGeometry(m_layout.left, m_layout.top, w, h);

    // The mask cuts the window to the balloon and its tail. It is set again only when the outline
    // differs, so following a moving anchor window with the same layout costs just the move.
    const QRegion region(regionPath().toFillPolygon().toPolygon());
    if (region != m_region) {
        m_region = region;
        setMask(region);
        update();
    }
}

// The mask uses the full size and the painted outline the inset one: a body 100 wide covers pixels
// 0 to 99, so a line drawn at 100 would be cut off. Uniting body and tail leaves no line across
// the tail's base.
QPainterPath CBalloonHelp::regionPath(bool inset) const
{
    const balloon::Rect& b = m_layout.body;
    const int d = inset ? 1 : 0;
    QPainterPath body;
    body.addRoundedRect(QRectF(b.left, b.top, b.right - b.left - d, b.bottom - b.top - d), kCornerDiameter / 2.0,
                        kCornerDiameter / 2.0);
    QPainterPath tail;
    tail.moveTo(m_layout.base1.x, m_layout.base1.y);
    tail.lineTo(m_layout.base2.x, m_layout.base2.y);
    tail.lineTo(m_layout.point.x, m_layout.point.y);
    tail.closeSubpath();
    return body.united(tail);
}

// In window coordinates, leaving out the margin and the 10 pixels on the side where the tail
// stands.
QRect CBalloonHelp::ClientRect() const
{
    QRect r = rect().adjusted(4, 4, -4, -4);
    if (m_layout.tailUp)
        r.setTop(r.top() + 10);
    else
        r.setBottom(r.bottom() - 10);
    return r;
}

// Relative to the top left of ClientRect, which is why the mouse handlers subtract that point
// before testing it.
QRect CBalloonHelp::CloseButtonRect() const
{
    const QRect c = ClientRect();
    return QRect(c.width() - kCloseButtonSize, 0, kCloseButtonSize, kCloseButtonSize);
}

// The returned size depends on the icon, button and title but not on the window's width, so it can
// be measured before the window has its geometry. An icon 16 wide and a title 80 wide give 16 + 4
// + 80 = 100.
QSize CBalloonHelp::DrawHeader(QPainter* painter, bool draw) const
{
    int w = 0, h = 0;
    const QRect client(QPoint(0, 0), ClientRect().size());
    int left = 0;
    int right = client.width();
    if (!m_icon.isNull()) {
        if (draw && painter) {
            painter->fillRect(QRect(QPoint(0, 0), m_icon.size()), m_background);
            painter->drawPixmap(0, 0, m_icon);
        }
        w += m_icon.width();
        h = std::max(h, m_icon.height());
        left = m_icon.width() + 4;
    }
    if (m_options & kShowCloseButton) {
        if (draw && painter) {
            const QRect b = CloseButtonRect();
            if (m_buttonHot || m_buttonDown) {
                painter->fillRect(b, m_buttonDown ? m_text.lighter(80) : m_background.darker(115));
                painter->setPen(m_text);
                painter->drawRect(b.adjusted(0, 0, -1, -1));
            }
            painter->setPen(QPen(m_text, 2));
            const QRect x = b.adjusted(5, 5, -5, -5).translated(m_buttonDown ? 1 : 0, m_buttonDown ? 1 : 0);
            painter->drawLine(x.topLeft(), x.bottomRight());
            painter->drawLine(x.topRight(), x.bottomLeft());
        }
        // The gap is added only behind an earlier part, so a lone button or title gets none.
        if (w) w += 4;
        w += kCloseButtonSize;
        h = std::max(h, kCloseButtonSize);
        right -= kCloseButtonSize + 4;
    }
    if (!m_title.IsEmpty()) {
        const QString title = QString::fromStdString(m_title.str());
        const QSize t = QFontMetrics(m_titleFont).size(Qt::TextSingleLine, title);
        if (draw && painter) {
            painter->setFont(m_titleFont);
            painter->setPen(m_text);
            // The title is centred between icon and button; the width is held at 0 or more for a
            // window narrower than both.
            painter->drawText(QRect(left, 0, std::max(right - left, 0), std::max(h, t.height())),
                              Qt::AlignCenter | Qt::TextSingleLine, title);
        }
        if (w) w += 4;
        w += t.width();
        h = std::max(h, t.height());
    }
    return QSize(w, h);
}

// Measures the text wrapped at half the work area's width. Empty content gives a null rectangle,
// which DrawContent takes as no size at all.
QRect CBalloonHelp::ContentArea(int top) const
{
    if (m_content.IsEmpty()) return QRect();
    const QRect work = workArea();
    const int start = m_title.IsEmpty() ? top - 4 : top;
    const QRect room(0, start, work.width() / 2, work.height());
    // The title and a line break are measured along with the content, so the block is wide enough
    // for the title and at least one line taller; 14 comes off again below. With lines of 15 and
    // two lines of content, 45 becomes 31.
    const QString text = QString::fromStdString(m_title.str()) + QLatin1Char('\n') + QString::fromStdString(m_content.str());
    QRect measured = QFontMetrics(m_contentFont).boundingRect(room, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, text);
    // The measured block starts at the room's left, as the text is laid out.
    measured.moveLeft(0);
    measured.moveTop(start);
    measured.setBottom(measured.bottom() - 14);
    return measured;
}

QSize CBalloonHelp::DrawContent(QPainter* painter, int top, bool draw) const
{
    const QRect area = ContentArea(top);
    if (area.isNull()) return QSize(0, 0);
    if (draw && painter) {
        painter->save();
        painter->setClipRect(area);
        painter->setFont(m_contentFont);
        painter->setPen(m_text);
        // Scrolling moves the text's top up under a fixed clip. The offset added to the height
        // cancels that shift, so the bottom edge stays put and leaves room for the text scrolled
        // into view.
        const QRect text(area.left(), area.top() - m_scrollOffset, area.width(), area.height() + m_scrollOffset + m_scrollMax + 14);
        painter->drawText(text, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
                          QString::fromStdString(m_content.str()));
        painter->restore();
    }
    // Counted from top and not from the area's own start: without a title the area begins 4
    // higher, and the height comes out 4 smaller.
    return QSize(area.width(), area.bottom() + 1 - top);
}

void CBalloonHelp::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPainterPath outline = regionPath(true);
    p.fillRect(rect(), m_background);
    if (m_options & kShowInnerShadow) {
        // On a background of 255 with text of 0, light gives 85 + 170 = 255 and dark gives 0 + 170
        // = 170.
        auto channel = [](int bg, int tx, bool light) { return light ? bg / 3 + 170 : tx / 3 + 2 * bg / 3; };
        const QColor light(std::min(channel(m_background.red(), 0, true), 255),
                           std::min(channel(m_background.green(), 0, true), 255),
                           std::min(channel(m_background.blue(), 0, true), 255));
        const QColor dark(channel(m_background.red(), m_text.red(), false),
                          channel(m_background.green(), m_text.green(), false),
                          channel(m_background.blue(), m_text.blue(), false));
        p.setPen(QPen(light, 2));
        p.drawPath(outline.translated(1, 1));
        p.setPen(QPen(dark, 2));
        p.drawPath(outline.translated(-1, -1));
    }
    // The outline comes after the two shadow lines, which are shifted one pixel either way, so it
    // covers their middle.
    p.setPen(QPen(m_text, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);

    const QRect client = ClientRect();
    // From here on 0, 0 is the top left of ClientRect, the origin DrawHeader and DrawContent count
    // from.
    p.translate(client.topLeft());
    const QSize header = DrawHeader(&p, true);
    DrawContent(&p, header.height() + 4, true);
}

// Ignoring the event keeps the window visible, so that a fade-out can still run; finishClose hides
// it later.
void CBalloonHelp::closeEvent(QCloseEvent* event)
{
    // Closing the window is a close request like any other (with the
    // delayed close it only starts the time-out).
    event->ignore();
    CloseBalloon();
}

void CBalloonHelp::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint c = e->position().toPoint() - ClientRect().topLeft();
    if (m_options & kShowCloseButton) {
        const bool over = CloseButtonRect().contains(c);
        if (over != m_buttonHot) {
            m_buttonHot = over;
            update();
        }
        setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // Comes after the close button's cursor choice, since that sets the arrow everywhere else and
    // would undo the hand over a link.
    if (!m_url.IsEmpty() && ClientRect().contains(e->position().toPoint())) setCursor(Qt::PointingHandCursor);
    if (m_dragging) {
        // Moving from 120 up to 110 gives 10, so the text scrolls 10 further down.
        const int dy = m_lastDrag.y() - e->position().toPoint().y();
        m_lastDrag = e->position().toPoint();
        // Upward movement scrolls down the text, as far as it goes.
        const int offset = std::clamp(m_scrollOffset + dy, 0, m_scrollMax);
        if (offset != m_scrollOffset) {
            m_scrollOffset = offset;
            update();
        }
        // Each drag step starts the time-out afresh, so the balloon does not vanish while being
        // read this way.
        SetTimeout(m_timeoutMs);
    }
}

void CBalloonHelp::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const QPoint c = e->position().toPoint() - ClientRect().topLeft();
    // The close button goes first: a press on it never starts a drag.
    if ((m_options & kShowCloseButton) && CloseButtonRect().contains(c)) {
        m_buttonDown = true;
        update();
        return;
    }
    if (m_scrolling) {
        m_dragging = true;
        m_lastDrag = e->position().toPoint();
    }
}

void CBalloonHelp::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const QPoint c = e->position().toPoint() - ClientRect().topLeft();
    m_dragging = false;
    if (m_buttonDown) {
        m_buttonDown = false;
        update();
        // The button acts only when press and release both fall on it. Returning here keeps the
        // same click from starting the link timer as well.
        if (CloseButtonRect().contains(c)) {
            CloseBalloon();
            return;
        }
    }
    // The link opens from OnUrlTimer, after kUrlDelayMs, and not within this handler.
    if (!m_url.IsEmpty() && ClientRect().contains(e->position().toPoint())) m_urlTimer->start();
}

// Only watches: false comes back on every path, so the events still reach their receivers.
bool CBalloonHelp::eventFilter(QObject* watched, QEvent* event)
{
    if (m_closed) return false;
    // Handled ahead of the m_hooked test, because the anchor is followed even when no option
    // closes on mouse or keys.
    if (event->type() == QEvent::Move && m_anchorWindow &&
        (watched == m_anchorWindow || watched == m_anchorWindow->window())) {
        positionWindow();
        return false;
    }
    // The application-wide filter also sees events sent to objects that are no widgets, such as
    // native window objects; those are passed over.
    if (!m_hooked || !watched->isWidgetType()) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (m_options & kCloseOnKeyDown) postClose();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
        if (m_options & buttonBit(static_cast<QMouseEvent*>(event)->button(), true)) postClose();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonRelease:
        if (m_options & buttonBit(static_cast<QMouseEvent*>(event)->button(), false)) postClose();
        break;
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove:
        if (m_options & kCloseOnMouseMove) {
            const QPoint p = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (std::abs(p.x() - m_cursorAtCreation.x()) > m_tolerance ||
                std::abs(p.y() - m_cursorAtCreation.y()) > m_tolerance)
                postClose();
        }
        break;
    default:
        break;
    }
    return false;
}

// Closing is queued so that the event being filtered is delivered first. One user action can pass
// the filter several times, and the flag turns that into one request. It is cleared before the
// call, so a request that only started the delay can be followed by another.
void CBalloonHelp::postClose()
{
    if (m_closePosted) return;
    m_closePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_closePosted = false;
            CloseBalloon();
        },
        Qt::QueuedConnection);
}

void CBalloonHelp::CloseBalloon()
{
    if (m_closed || m_closing) return;
    // The first request under kDelayClose only uses up the delay: it drops the mouse options and
    // starts the time-out, and the next request closes. With a time-out of 0 no timer starts and
    // the balloon waits for that next request.
    if (m_options & kDelayClose) {
        m_options &= ~(kCloseOnMouseBits | kDelayClose);
        SetTimeout(m_timeoutMs);
        return;
    }
    // Stays set during the fade, so further requests neither restart it nor connect finishClose
    // twice.
    m_closing = true;
    if (m_grabbed) {
        releaseMouse();
        m_grabbed = false;
    }
    if (!(m_options & kDisableFadeOut) && isVisible()) {
        if (!m_fade) m_fade = new QPropertyAnimation(this, "windowOpacity", this);
        m_fade->stop();
        m_fade->setDuration(kFadeMs);
        // Starts from the present opacity, so closing in the middle of the fade-in does not jump
        // to full strength first.
        m_fade->setStartValue(windowOpacity());
        m_fade->setEndValue(0.0);
        connect(m_fade, &QPropertyAnimation::finished, this, [this] { finishClose(); });
        m_fade->start();
        return;
    }
    finishClose();
}

void CBalloonHelp::finishClose()
{
    if (m_closed) return;
    // Set before hide(), so events caused by the closing are ignored by the filter.
    m_closed = true;
    hide();
    m_timeout->stop();
    m_urlTimer->stop();
    removeHooks();
    // Deferred, as this can run inside the balloon's own event handler, timer or animation signal,
    // which still uses the object.
    if (m_options & kDeleteThisOnClose) deleteLater();
}

// May run twice, from finishClose and again from the destructor: the flags are cleared, and Qt
// ignores the removal of a filter that is not installed.
void CBalloonHelp::removeHooks()
{
    if (m_hooked) qApp->removeEventFilter(this);
    m_hooked = false;
    if (m_anchorWindow) {
        m_anchorWindow->removeEventFilter(this);
        m_anchorWindow->window()->removeEventFilter(this);
    }
    if (m_grabbed) {
        releaseMouse();
        m_grabbed = false;
    }
}

void CBalloonHelp::OnTimeout()
{
    m_timeout->stop();
    CloseBalloon();
}

void CBalloonHelp::OnUrlTimer()
{
    m_urlTimer->stop();
    const std::string url = m_url.str();
    // The address can come from a feature's attributes: only web and mail
    // addresses are handed on, never files, scripts or programs.
    if (balloon::IsOpenableUrl(url)) {
        // An address that fails strict parsing is not opened, but the balloon closes all the same.
        const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
        if (u.isValid()) {
            if (urlOpener())
                urlOpener()(u);
            else
                QDesktopServices::openUrl(u);
        }
    }
    CloseBalloon();
}

bool CBalloonHelp::IsTimeoutRunning() const { return m_timeout->isActive(); }

// Before Create this only remembers the value. Afterwards a positive value restarts the full time,
// and 0 or less stops the timer, leaving the balloon up until something else closes it.
void CBalloonHelp::SetTimeout(int ms)
{
    m_timeoutMs = ms;
    if (ms > 0 && m_created)
        m_timeout->start(ms);
    else
        m_timeout->stop();
}

// Marks the font as chosen, so a later Create does not replace it with the default.
void CBalloonHelp::SetTitleFont(const QFont& font)
{
    m_titleFont = font;
    m_titleFontSet = true;
    if (m_created) positionWindow();
}

void CBalloonHelp::SetContentFont(const QFont& font)
{
    m_contentFont = font;
    m_contentFontSet = true;
    if (m_created) positionWindow();
}

void CBalloonHelp::SetIcon(const QPixmap& icon)
{
    m_icon = icon;
    if (m_created) positionWindow();
}

// Stretches the icon to exactly width by height over the background colour of the moment; a later
// SetBackgroundColour does not reach these pixels. The fill is needed because a new pixmap starts
// with undefined content.
void CBalloonHelp::SetIconScaled(const QPixmap& icon, int width, int height)
{
    QPixmap scaled(width, height);
    scaled.fill(m_background);
    {
        // The inner block ends the painter before the pixmap is handed on, as it must not be
        // copied while being painted.
        QPainter p(&scaled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(QRect(0, 0, width, height), icon);
    }
    SetIcon(scaled);
}

void CBalloonHelp::SetIconFromBitmap(const QPixmap& bitmap, const QColor& maskColour)
{
    QPixmap copy = bitmap;
    // Pixels of exactly maskColour become transparent; the caller's bitmap is left unchanged.
    copy.setMask(bitmap.createMaskFromColor(maskColour));
    SetIcon(copy);
}

void CBalloonHelp::SetTitle(const char* title)
{
    m_title = title ? title : "";
    setWindowTitle(QString::fromStdString(m_title.str()));
    if (m_created) positionWindow();
}

void CBalloonHelp::SetContent(const char* content)
{
    m_content = content ? content : "";
    if (m_created) positionWindow();
}

// The address is not drawn, so no new layout is needed; the next mouse move or click reads it.
void CBalloonHelp::SetURL(const char* url) { m_url = url ? url : ""; }

void CBalloonHelp::SetAnchorPoint(QPoint point, QWidget* window)
{
    m_anchor = point;
    // A null window keeps the present one, and the point is then taken in that window's
    // coordinates.
    if (window) m_anchorWindow = window;
    if (m_created) positionWindow();
}

// Colours do not affect the size, so repainting is enough here.
void CBalloonHelp::SetTextColour(const QColor& colour)
{
    m_text = colour;
    update();
}

void CBalloonHelp::SetBackgroundColour(const QColor& colour)
{
    m_background = colour;
    update();
}
