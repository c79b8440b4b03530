#include "KinovoPaint.h"

#include <QFont>
#include <QPen>

#include "KinovoArt.h"
#include "KinovoCtrl.h"
#include "KinovoLayout.h"

namespace {

QRect ToQRect(const KinovoRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

QColor ColorFromRef(VortanaColorRef color)
{
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

void DrawKinovo(QPainter& painter, const QRect& bounds, const QColor& ambientBack)
{
    const QImage& badge = KinovoBadge();
    const KinovoLayout layout = ComputeKinovoLayout(
        KinovoRect{bounds.left(), bounds.top(), bounds.left() + bounds.width(), bounds.top() + bounds.height()},
        badge.width(), badge.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The rectangle: filled with the background, framed by a one-pixel pen
    // on its inside edge.
    if (bounds.width() > 0 && bounds.height() > 0) {
        painter.fillRect(bounds, ambientBack);
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(bounds.left(), bounds.top(), bounds.width() - 1, bounds.height() - 1));
    }

    // The badge, nearest pixel, without its last row and column.
    if (layout.badge.Width() > 0 && layout.badge.Height() > 0)
        painter.drawImage(ToQRect(layout.badge), badge, QRect(0, 0, layout.pictureWidth, layout.pictureHeight));

    // The caption on one line, centred, over the badge; it may run past
    // the rectangle, as nothing clips it.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    // Plain pixels, as the system draws text on a control: the caption is
    // black or not there.
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(ToQRect(layout.caption), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     QString::fromLatin1(CKinovoCtrl::kCaption));
    painter.restore();
}

QImage RenderKinovo(int width, int height, const QColor& ambientBack)
{
    if (width <= 0 || height <= 0) return QImage();
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(ambientBack);
    QPainter p(&image);
    DrawKinovo(p, QRect(0, 0, width, height), ambientBack);
    p.end();
    return image;
}
