/*
 * Paints the scroll strip pictures, the tree's icons and the corner square in code, so that no
 * image files are loaded. A request enters through PindraBitmap, which looks the id up in a cache
 * and on a miss has Make run the matching painter. PindraImageList takes the icon strip by the
 * same path and cuts it into separately masked icons. The strip and the cutter must agree on the
 * magenta key colour and on 24-pixel cells. Pixmaps need a running GUI application, so nothing is
 * painted until the first request.
 */
#include "PindraArt.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace {

// IconStrip writes this exact colour and PindraImageList masks exact matches of it, so no visible
// icon pixel may use it.
const QColor kMagenta(255, 0, 255);
const QColor kEdge(40, 46, 66);
const QColor kArrowBody(112, 124, 166);
const QColor kArrowLight(150, 162, 204);
const QColor kGlyph(236, 240, 255);

// An arrow button: a rounded block with a light top edge and a triangle.
QPixmap Arrow(int w, int h, Qt::ArrowType dir)
{
    QPixmap pm(w, h);
    // A new pixmap has undefined contents; this fill also shows outside the rounded corners.
    pm.fill(QColor(60, 68, 96));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool horz = dir == Qt::LeftArrow || dir == Qt::RightArrow;
    // The shading runs across the scroll axis: top to bottom for left and right arrows, left to
    // right for up and down ones.
    QLinearGradient g(0, 0, horz ? 0 : w, horz ? h : 0);
    g.setColorAt(0, kArrowLight);
    g.setColorAt(1, kArrowBody);
    p.setPen(kEdge);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 3, 3);
    // The tip lies s from the centre and the base 0.7 s behind it. For a 26 x 20 left arrow the
    // centre is (13, 10), the tip is at x = 8.5 and the base at x = 16.15, from y = 5.5 to 14.5.
    const double cx = w / 2.0, cy = h / 2.0, s = 4.5;
    QPainterPath tri;
    switch (dir) {
    case Qt::LeftArrow: tri.moveTo(cx - s, cy); tri.lineTo(cx + s * 0.7, cy - s); tri.lineTo(cx + s * 0.7, cy + s); break;
    case Qt::RightArrow: tri.moveTo(cx + s, cy); tri.lineTo(cx - s * 0.7, cy - s); tri.lineTo(cx - s * 0.7, cy + s); break;
    case Qt::UpArrow: tri.moveTo(cx, cy - s); tri.lineTo(cx - s, cy + s * 0.7); tri.lineTo(cx + s, cy + s * 0.7); break;
    default: tri.moveTo(cx, cy + s); tri.lineTo(cx - s, cy - s * 0.7); tri.lineTo(cx + s, cy - s * 0.7); break;
    }
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawPath(tri);
    return pm;
}

// The track: a darker groove with a thin centre line along the axis.
QPixmap Track(bool horz)
{
    // The picture is the same all along the axis, so one pixel in that direction holds it all.
    const int w = horz ? 1 : 20, h = horz ? 20 : 1;
    QImage img(w, h, QImage::Format_RGB32);
    for (int i = 0; i < 20; ++i) {
        // Three border pixels on each side (0-2 and 17-19) leave a groove 14 pixels wide, with the
        // line on its middle two.
        QColor c = (i < 3 || i > 16) ? QColor(66, 74, 104) : QColor(48, 54, 78);
        if (i == 9 || i == 10) c = QColor(36, 40, 58);
        img.setPixelColor(horz ? 0 : i, horz ? i : 0, c);
    }
    return QPixmap::fromImage(img);
}

// The thumb: a raised block with three grip lines across the axis.
QPixmap Thumb(bool horz)
{
    const int w = horz ? 43 : 20, h = horz ? 20 : 43;
    QPixmap pm(w, h);
    pm.fill(QColor(60, 68, 96));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, horz ? 0 : w, horz ? h : 0);
    g.setColorAt(0, QColor(176, 188, 228));
    g.setColorAt(1, QColor(118, 132, 180));
    p.setPen(kEdge);
    p.setBrush(g);
    // The adjustment swaps the margins for the upright thumb: the lying one spans 1.5 to 41.5 by
    // 2.5 to 17.5, the upright one 2.5 to 17.5 by 1.5 to 41.5.
    p.drawRoundedRect(QRectF(1.5, 2.5, w - 3, h - 5).adjusted(horz ? 0 : 1, horz ? 0 : -1, horz ? 0 : -1, horz ? 0 : 1),
                      4, 4);
    p.setPen(QPen(QColor(70, 80, 116), 1));
    for (int k = -1; k <= 1; ++k) {
        if (horz)
            p.drawLine(QPointF(w / 2.0 + 3 * k + 0.5, 6.5), QPointF(w / 2.0 + 3 * k + 0.5, h - 6.5));
        else
            p.drawLine(QPointF(6.5, h / 2.0 + 3 * k + 0.5), QPointF(w - 6.5, h / 2.0 + 3 * k + 0.5));
    }
    return pm;
}

// In this and the other icon painters x is the left edge of a 24-pixel cell. They share one
// painter, so each sets its own pen and brush before drawing.
void CheckBox(QPainter& p, int x, bool ticked)
{
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(x + 5.5, 5.5, 13, 13));
    if (ticked) {
        p.setPen(QPen(QColor(20, 140, 40), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(x + 8, 12);
        tick.lineTo(x + 11, 15.5);
        tick.lineTo(x + 16.5, 8);
        // An open path is filled as if it were closed, so the brush has to go or the tick would
        // become a filled shape.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

void Radio(QPainter& p, int x, bool filled)
{
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QPointF(x + 12, 12), 6.5, 6.5);
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 90, 200));
        p.drawEllipse(QPointF(x + 12, 12), 3.5, 3.5);
    }
}

void Globe(QPainter& p, int x)
{
    p.setPen(QPen(QColor(20, 60, 120), 1));
    // The gradient's centre lies up and left of the disc's centre, which puts the highlight there;
    // beyond its radius of 12 the darker end colour simply continues.
    QRadialGradient g(x + 9, 9, 12);
    g.setColorAt(0, QColor(140, 200, 255));
    g.setColorAt(1, QColor(30, 100, 190));
    p.setBrush(g);
    p.drawEllipse(QPointF(x + 12, 12), 9.5, 9.5);
    p.setBrush(QColor(70, 160, 70));
    p.setPen(Qt::NoPen);
    QPainterPath land;
    land.moveTo(x + 6, 8);
    land.cubicTo(x + 9, 5, x + 13, 6, x + 12, 10);
    land.cubicTo(x + 11, 13, x + 7, 12, x + 6, 8);
    // A second moveTo starts a separate patch of land within the same path.
    land.moveTo(x + 13, 14);
    land.cubicTo(x + 17, 12, x + 20, 15, x + 17, 19);
    land.cubicTo(x + 15, 20, x + 12, 18, x + 13, 14);
    p.drawPath(land);
    p.setPen(QPen(QColor(220, 235, 255, 160), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(x + 12, 12), 4, 9.5);
    p.drawLine(QPointF(x + 2.5, 12), QPointF(x + 21.5, 12));
}

void Cylinder(QPainter& p, int x)
{
    p.setPen(QPen(QColor(60, 60, 60), 1));
    QLinearGradient g(x + 5, 0, x + 19, 0);
    g.setColorAt(0, QColor(150, 150, 160));
    g.setColorAt(0.4, QColor(235, 235, 240));
    g.setColorAt(1, QColor(120, 120, 130));
    p.setBrush(g);
    QPainterPath body;
    body.moveTo(x + 5, 6);
    body.lineTo(x + 5, 18);
    // Angles here are in degrees: the half turn from 180 runs from the left side through the
    // bottom to the right side. The body's open top is covered by the lid ellipse drawn after it.
    body.arcTo(QRectF(x + 5, 15, 14, 6), 180, 180);
    body.lineTo(x + 19, 6);
    p.drawPath(body);
    p.setBrush(QColor(205, 205, 215));
    p.drawEllipse(QRectF(x + 5, 3, 14, 6));
    p.setBrush(Qt::NoBrush);
    // Unlike arcTo, drawArc counts in sixteenths of a degree, hence the factor 16.
    p.drawArc(QRectF(x + 5, 8, 14, 6), 180 * 16, 180 * 16);
    p.drawArc(QRectF(x + 5, 12, 14, 6), 180 * 16, 180 * 16);
}

void Folder(QPainter& p, int x)
{
    p.setPen(QPen(QColor(120, 90, 20), 1));
    p.setBrush(QColor(230, 180, 60));
    QPainterPath back;
    back.moveTo(x + 3.5, 6.5);
    back.lineTo(x + 9.5, 6.5);
    back.lineTo(x + 11.5, 8.5);
    back.lineTo(x + 20.5, 8.5);
    back.lineTo(x + 20.5, 19.5);
    back.lineTo(x + 3.5, 19.5);
    back.closeSubpath();
    p.drawPath(back);
    // The front flap is painted last so that it overlaps the back; its top edge is shifted right
    // to look tilted open.
    p.setBrush(QColor(250, 210, 100));
    QPainterPath front;
    front.moveTo(x + 3.5, 19.5);
    front.lineTo(x + 6, 11.5);
    front.lineTo(x + 22.5, 11.5);
    front.lineTo(x + 20.5, 19.5);
    front.closeSubpath();
    p.drawPath(front);
}

QPixmap IconStrip()
{
    // Drawn smooth on a clear picture, then put on the magenta mask colour:
    // pixels mostly clear become magenta, the rest take the edge's colour
    // over the tree's background, so no pink fringe survives the mask.
    QImage art(192, 24, QImage::Format_ARGB32);
    art.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels of its image are read below.
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Drawing starts at the second cell. The first stays clear, turns wholly magenta and so
        // becomes an invisible icon.
        CheckBox(p, 24, false);
        CheckBox(p, 48, true);
        Radio(p, 72, false);
        Radio(p, 96, true);
        Globe(p, 120);
        Cylinder(p, 144);
        Folder(p, 168);
    }
    QImage out(192, 24, QImage::Format_RGB32);
    const QColor under(83, 83, 83);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 192; ++x) {
            const QColor c = art.pixelColor(x, y);
            // The mask made later is either on or off, so partial cover must be decided here:
            // alpha below 96 of 255 counts as clear.
            if (c.alpha() < 96) {
                out.setPixelColor(x, y, kMagenta);
                continue;
            }
            // Blends by cover: red 250 at alpha 128 gives 250 * 0.502 + 83 * 0.498, cut to 166.
            const double a = c.alphaF();
            out.setPixelColor(x, y, QColor(int(c.red() * a + under.red() * (1 - a)),
                                           int(c.green() * a + under.green() * (1 - a)),
                                           int(c.blue() * a + under.blue() * (1 - a))));
        }
    return QPixmap::fromImage(out);
}

QPixmap Corner()
{
    QPixmap pm(20, 20);
    pm.fill(QColor(83, 83, 83));
    QPainter p(&pm);
    p.setPen(QColor(130, 130, 130));
    for (int k = 0; k < 3; ++k) {
        // Offsets 6, 10 and 14 give three parallel diagonals that shorten towards the bottom right
        // corner.
        const int o = 6 + 4 * k;
        p.drawLine(o, 17, 17, o);
    }
    return pm;
}

QPixmap Make(int id)
{
    switch (id) {
    case 137: return Thumb(true);
    case 138: return Arrow(26, 20, Qt::RightArrow);
    case 139: return Track(true);
    case 140: return Arrow(26, 20, Qt::LeftArrow);
    case 142: return Arrow(20, 26, Qt::UpArrow);
    case 143: return Track(false);
    case 144: return Thumb(false);
    case 145: return Arrow(20, 26, Qt::DownArrow);
    case 201: return IconStrip();
    case 202: return Corner();
    default: return {};
    }
}

}  // namespace

QPixmap PindraBitmap(int id)
{
    static std::map<int, QPixmap> cache;
    auto it = cache.find(id);
    // An unknown id stores its null pixmap too, so each id reaches Make once. The map has no lock.
    if (it == cache.end()) it = cache.emplace(id, Make(id)).first;
    return it->second;
}

QVector<QPixmap> PindraImageList()
{
    const QPixmap strip = PindraBitmap(201);
    QVector<QPixmap> icons;
    for (int i = 0; i < strip.width() / 24; ++i) {
        // The copy is a pixmap of its own, so masking it leaves the cached strip unchanged.
        QPixmap icon = strip.copy(i * 24, 0, 24, 24);
        // MaskInColor makes the matching pixels the transparent ones; the opposite mode would show
        // only the background.
        icon.setMask(icon.createMaskFromColor(kMagenta, Qt::MaskInColor));
        icons.push_back(icon);
    }
    return icons;
}
