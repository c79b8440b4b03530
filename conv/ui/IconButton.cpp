/*
 * Paints a push button from state that the setters have stored. The setters keep pixmaps,
 * positions, spacing and colours and request a repaint, and paintEvent turns them into the frame,
 * marker, image, text and focus rectangle, in that order. SetIcon and SetBitmaps fill the same two
 * pixmaps, so the later call wins. m_auto selects the layout: the gap, margin and auto setters
 * turn it on and the position setters turn it off, so the last of those calls decides.
 */
#include "IconButton.h"

#include <QBitmap>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

CIconButton::CIconButton(int controlId, QWidget* parent) : QPushButton(parent), m_id(controlId)
{
    setObjectName(QString::number(controlId));
    setAutoDefault(false);
}

void CIconButton::SetIcon(const QIcon& icon, int width, int height)
{
    m_imageSize = QSize(width, height);
    m_normal = icon.pixmap(m_imageSize, QIcon::Normal);
    m_disabled = icon.pixmap(m_imageSize, QIcon::Disabled);
    update();
}

void CIconButton::SetBitmaps(const QPixmap& bitmap, int width, int height, const QColor& key)
{
    m_imageSize = QSize(width, height);
    // scaled() uses fast transformation by default, which does not blend neighbouring pixels. Key
    // pixels therefore keep their exact colour for the comparison below; smooth scaling would
    // leave fringes that no longer match.
    const QImage source = bitmap.scaled(m_imageSize).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage normal = source, disabled = source;
    // The face colour is baked into the pixmap here, so a later palette change needs another call
    // to this method.
    const QRgb face = palette().color(QPalette::Button).rgb();
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // The mask drops alpha, so only red, green and blue decide a match.
            if ((source.pixel(x, y) & 0xFFFFFF) != (key.rgb() & 0xFFFFFF)) {
                const int g = qGray(source.pixel(x, y));
                disabled.setPixel(x, y, qRgb(g, g, g));
                continue;
            }
            normal.setPixel(x, y, face);
            disabled.setPixel(x, y, qRgb(255, 255, 255));
        }
    m_normal = QPixmap::fromImage(normal);
    m_disabled = QPixmap::fromImage(disabled);
    update();
}

void CIconButton::SetImagePosition(int x, int y)
{
    m_imagePos = QPoint(x, y);
    m_auto = false;
    update();
}

void CIconButton::SetTextPosition(int x, int y)
{
    m_textPos = QPoint(x, y);
    m_auto = false;
    update();
}

void CIconButton::SetGap(int gap)
{
    m_gap = gap;
    m_auto = true;
    update();
}

void CIconButton::SetMargin(int margin)
{
    m_margin = margin;
    m_auto = true;
    update();
}

void CIconButton::SetAutoLayout()
{
    m_auto = true;
    update();
}

void CIconButton::SetMarker(const QColor& colour)
{
    m_marker = colour;
    update();
}

bool CIconButton::SetDefaultFrame(bool on)
{
    emit defaultSet(m_id);
    const bool previous = m_defaultFrame;
    m_defaultFrame = on;
    update();
    return previous;
}

int CIconButton::FocusInset(const QSize& size)
{
    // Integer division on small buttons: a shorter side of 8 gives 2 and 12 gives 3; from 16 up
    // the inset stays 3.
    const int side = std::min(size.width(), size.height());
    return side <= 15 ? side / 4 : 3;
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QRect r = rect();
    if (m_defaultFrame) {
        p.setPen(Qt::black);
        // A one-pixel pen draws the right and bottom edges just outside the rectangle, hence the
        // -1 to stay inside the widget.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    QStyleOptionButton frame;
    frame.initFrom(this);
    frame.rect = r;
    // The focus rectangle is drawn separately at the end, so the panel must not show focus too.
    frame.state &= ~QStyle::State_HasFocus;
    if (isDown()) frame.state |= QStyle::State_Sunken;
    else frame.state |= QStyle::State_Raised;
    p.drawPrimitive(QStyle::PE_PanelButtonCommand, frame);
    const int shift = isDown() ? 1 : 0;

    if (m_marker.isValid()) {
        p.setPen(m_marker);
        // Eight rows shrinking from 8 pixels to 1 form a triangle in the top left corner.
        for (int i = 0; i < 8; ++i) p.drawLine(r.left(), r.top() + i, r.left() + 7 - i, r.top() + i);
    }

    const QString label = text();
    const QPixmap& image = isEnabled() ? m_normal : m_disabled;
    int imageRight = r.left() + m_margin;
    if (!image.isNull()) {
        QPoint at;
        if (m_auto) {
            const int x = label.isEmpty() ? r.left() + (r.width() - m_imageSize.width()) / 2 : r.left() + m_gap;
            at = QPoint(x, r.top() + (r.height() - m_imageSize.height()) / 2);
        } else {
            at.setX(m_imagePos.x() < 0 ? r.left() + (r.width() - m_imageSize.width()) / 2 : m_imagePos.x());
            at.setY(m_imagePos.y() < 0 ? r.top() + (r.height() - m_imageSize.height()) / 2 : m_imagePos.y());
        }
        p.drawPixmap(at + QPoint(shift, shift), image);
        // The margin moves only the text, not the image. With the defaults, no frame and a
        // 16-pixel image, the image starts at 4 and the text area at 8 + 16 + 4 = 28.
        imageRight = r.left() + m_margin + m_imageSize.width() + m_gap;
    }
    if (!label.isEmpty()) {
        QRect textRect;
        if (m_auto) {
            textRect = QRect(QPoint(imageRight, r.top()), r.bottomRight());
        } else {
            const QSize extent = fontMetrics().size(Qt::TextShowMnemonic, label);
            const int x = m_textPos.x() < 0 ? r.left() + (r.width() - extent.width()) / 2 : m_textPos.x();
            const int y = m_textPos.y() < 0 ? r.top() + (r.height() - extent.height()) / 2 : m_textPos.y();
            textRect = QRect(QPoint(x, y), extent);
        }
        p.drawItemText(textRect.translated(shift, shift), Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                       label, QPalette::ButtonText);
    }
    if (isEnabled() && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        const int inset = FocusInset(r.size());
        focus.rect = r.adjusted(inset, inset, -inset, -inset);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
