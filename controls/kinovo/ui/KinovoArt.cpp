#include "KinovoArt.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QImage DrawBadge()
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the top-left 31 x 31 pixels are ever shown: the art is centred
    // on them, and the last row and column stay white.
    const QPointF centre(15.5, 15.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 120, 20));
    p.drawEllipse(centre, 15.0, 15.0);
    p.setBrush(QColor(250, 190, 60));
    p.drawEllipse(centre, 13.0, 13.0);
    // The film strip across the middle, with its sprocket holes.
    p.setBrush(QColor(255, 244, 214));
    p.drawRect(QRectF(4.0, 9.5, 23.0, 12.0));
    p.setBrush(QColor(200, 120, 20));
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(5.0 + i * 3.75, 10.5, 2.0, 1.5));
        p.drawRect(QRectF(5.0 + i * 3.75, 19.0, 2.0, 1.5));
    }
    // The play mark on the strip.
    QPainterPath play;
    play.moveTo(13.0, 12.5);
    play.lineTo(19.5, 15.5);
    play.lineTo(13.0, 18.5);
    play.closeSubpath();
    p.setBrush(QColor(196, 52, 36));
    p.drawPath(play);
    p.end();
    // The bitmap has no alpha: white stays where nothing was drawn.
    return image;
}

}  // namespace

const QImage& KinovoBadge()
{
    static const QImage badge = DrawBadge();
    return badge;
}
