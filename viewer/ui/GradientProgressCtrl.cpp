/*
 * Paints a progress bar pixel by pixel from a small set of stored values. The setters store a
 * value and ask for a repaint; paintEvent then takes a complete picture from Render, which has
 * DrawBar draw the fill or the stripes and adds the text and the edge shadow itself. The shades
 * are worked out ahead in SetBarColor, so painting only reads them. While stripes are on, a timer
 * moves their offset and the position no longer affects the fill, though the text still shows it.
 */
#include "GradientProgressCtrl.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>

#include "SorvexViewerCtrl.h"

namespace {

// One-pixel lines that, like the Windows drawing they follow, leave out
// their last point.
class LinePainter {
public:
    explicit LinePainter(QImage& image) : m_image(image) {}
    void SetColor(QColor c) { m_rgb = c.rgb(); }
    void Pixel(int x, int y)
    {
        // Points outside the image are dropped here, so the drawing code may run past the edges
        // without checks of its own.
        if (x >= 0 && y >= 0 && x < m_image.width() && y < m_image.height()) m_image.setPixel(x, y, m_rgb);
    }
    // Horizontal or vertical segments only, which is all the bevel uses.
    void Line(int x0, int y0, int x1, int y1)
    {
        const int dx = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0), dy = y1 > y0 ? 1 : (y1 < y0 ? -1 : 0);
        // Each step moves one pixel on both axes, so a slanted segment with unequal extents would
        // miss its end point and the loop would not stop there.
        for (int x = x0, y = y0; x != x1 || y != y1; x += dx, y += dy) Pixel(x, y);
    }
    void Poly(std::initializer_list<QPoint> points)
    {
        const QPoint* prev = nullptr;
        for (const QPoint& p : points) {
            if (prev) Line(prev->x(), prev->y(), p.x(), p.y());
            prev = &p;
        }
    }

private:
    QImage& m_image;
    QRgb m_rgb = 0;
};

QColor MidOf(QColor s1, QColor s2)
{
    // Halves the difference, rounding down: 36 and 83 give 83 + (-47 >> 1) = 83 - 24 = 59.
    auto mid = [](int a, int b) { return b + ((a - b) >> 1); };
    return QColor(mid(s1.red(), s2.red()), mid(s1.green(), s2.green()), mid(s1.blue(), s2.blue()));
}

}  // namespace

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QWidget(parent)
{
    // Qt does not clear the widget before painting, so Render has to cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_background = palette().color(QPalette::Button);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(9);
    setFont(font);
    SetBarColor(palette().color(QPalette::Highlight));
    // Each tick arms the next one itself, in OnStripesTimer.
    m_stripesTimer.setSingleShot(true);
    QObject::connect(&m_stripesTimer, &QTimer::timeout, this, [this] { OnStripesTimer(); });
}

void CGradientProgressCtrl::SetAnimated(bool on)
{
    if (on) {
        m_stripes = true;
        m_stripesOffset = 0;
        update();
        m_stripesTimer.start(25);
    } else {
        m_stripesTimer.stop();
        m_stripes = false;
        update();
    }
}

void CGradientProgressCtrl::OnStripesTimer()
{
    // Stopped, moved on and started again, so that a slow paint never piles
    // up ticks.
    m_stripesTimer.stop();
    if (!m_stripes) return;
    // The bands repeat every 20 pixels, so going from 19 back to 0 continues the movement without
    // a jump.
    m_stripesOffset = (m_stripesOffset + 1) % 20;
    update();
    m_stripesTimer.start(25);
}

QColor CGradientProgressCtrl::LightenColor(QColor c, int amount)
{
    // A channel that would overflow keeps its value instead of stopping at 255: with 51 added, 220
    // stays 220 while 91 becomes 142.
    auto up = [amount](int v) { return v + amount < 256 ? v + amount : v; };
    return QColor(up(c.red()), up(c.green()), up(c.blue()));
}

QColor CGradientProgressCtrl::DarkenColor(QColor c, int amount)
{
    auto down = [amount](int v) { return v >= amount ? v - amount : v; };
    return QColor(down(c.red()), down(c.green()), down(c.blue()));
}

void CGradientProgressCtrl::SchemeShadows(QColor& s1, QColor& s2)
{
    // The first switch found on decides, in this order; the palette counts only when all three are
    // off.
    if (CSorvexViewerCtrl::DisplaySwitch(1)) {  // B
        s1 = QColor(36, 36, 36);
        s2 = QColor(83, 83, 83);
    } else if (CSorvexViewerCtrl::DisplaySwitch(0)) {  // C
        s1 = QColor(166, 196, 74);
        s2 = QColor(228, 237, 200);
    } else if (CSorvexViewerCtrl::DisplaySwitch(2)) {  // A
        s1 = QColor(36, 36, 36);
        s2 = QColor(151, 151, 151);
    } else {
        const QPalette p;
        s1 = p.color(QPalette::Shadow);
        s2 = p.color(QPalette::Dark);
    }
}

void CGradientProgressCtrl::SetBarColor(QColor base)
{
    m_base = base;
    // Each shade is built on the one before. From (10, 51, 255) the light ones are (61, 102, 255),
    // (112, 153, 255) and (163, 204, 255), the dark ones (10, 0, 204) and (10, 0, 153).
    m_light[0] = LightenColor(base, 51);
    m_light[1] = LightenColor(m_light[0], 51);
    m_light[2] = LightenColor(m_light[1], 51);
    m_dark[0] = DarkenColor(base, 51);
    m_dark[1] = DarkenColor(m_dark[0], 51);
    // The scheme's shadows are read only here, so after a scheme change they stay as they were
    // until the next call.
    SchemeShadows(m_shadow1, m_shadow2);
    m_midShadow = MidOf(m_shadow1, m_shadow2);
    update();
}

int CGradientProgressCtrl::FilledRight() const
{
    if (m_high == m_low) return 0;
    // Widened before multiplying so that a large range cannot overflow the product. The position
    // is not clamped: below the low end the result is negative and DrawBar draws no fill, above
    // the high end the surplus falls outside the image.
    return static_cast<int>(static_cast<long long>(m_pos - m_low) * width() / (m_high - m_low));
}

QString CGradientProgressCtrl::Text() const
{
    const long percent =
        m_high == m_low ? 0 : static_cast<long>(static_cast<long long>(m_pos - m_low) * 100 / (m_high - m_low));
    QString text = QString::asprintf("%ld %%", percent);
    if (!m_note.isEmpty()) text += " (" + m_note + ")";
    return text;
}

void CGradientProgressCtrl::DrawBar(QImage& image, int c) const
{
    const int a = 0, b = 0, d = image.height();
    LinePainter g(image);
    if (m_stripes) {
        // Bands of five shades, one every 20 pixels, leaning right; they run
        // across the whole bar from the offset on.
        QPainter fill(&image);
        fill.fillRect(image.rect(), m_light[2]);
        fill.end();
        const QColor shades[5] = {m_light[0], m_light[1], m_base, m_dark[0], m_dark[1]};
        // Starts a full period plus the slant's width to the left, so that the lower left corner
        // is covered at every offset.
        for (int x0 = m_stripesOffset - 20 - d; x0 < image.width(); x0 += 20)
            for (int k = 0; k < 5; ++k) {
                g.SetColor(shades[k]);
                for (int y = b; y < d; ++y) g.Pixel(x0 + k + (y - b), y);
            }
        return;
    }
    if (c <= a) return;
    QPainter fill(&image);
    fill.fillRect(QRect(a, b, c - a, d - b), m_light[2]);
    fill.end();
    // The bevel runs from the light middle to darker rows at top and bottom, with the base colour
    // on the left and the darkest shade at the right end. Below eight rows of thickness the upper
    // and lower lines overlap and the later colour wins.
    g.SetColor(m_light[0]);
    g.Line(a + 2, d - 4, c - 2, d - 4);
    g.Line(a + 2, b + 2, c - 2, b + 2);
    g.Pixel(a + 1, d - 3);
    g.Pixel(a + 1, b + 1);
    g.SetColor(m_light[1]);
    g.Poly({{a + 2, d - 5}, {c - 3, d - 5}, {c - 3, b + 3}, {a + 1, b + 3}});
    g.Pixel(a + 1, d - 4);
    g.Pixel(a + 1, b + 2);
    g.SetColor(m_base);
    g.Poly({{a, d - 1}, {a, b}, {a + 2, b}});
    g.Pixel(a + 1, d - 2);
    g.Line(a + 2, d - 3, c - 2, d - 3);
    g.Line(a + 2, b + 1, c - 1, b + 1);
    g.SetColor(m_dark[0]);
    g.Poly({{a + 2, d - 2}, {c - 2, d - 2}, {c - 2, b + 1}});
    g.Line(a + 2, b, c, b);
    g.Pixel(a + 1, d - 1);
    g.SetColor(m_dark[1]);
    g.Poly({{a + 2, d - 1}, {c - 1, d - 1}, {c - 1, b}});
    g.SetColor(m_midShadow);
    // Columns c and c + 1 lie just beyond the fill, as its cast shadow; on a full bar they fall
    // outside the image.
    g.Line(c, b, c, d);
    g.SetColor(m_shadow2);
    g.Line(c + 1, b, c + 1, d);
}

QImage CGradientProgressCtrl::Render() const
{
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    QImage image(w, h, QImage::Format_RGB32);
    if (!m_vertical) {
        image.fill(m_background);
        DrawBar(image, m_stripes ? w : FilledRight());
        QPainter text(&image);
        text.setFont(font());
        const QRect all(0, 0, w, h);
        // White first, then black one pixel up and to the left, which leaves a light edge that
        // keeps the text readable on dark shades.
        text.setPen(Qt::white);
        text.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, Text());
        text.setPen(Qt::black);
        text.drawText(all.translated(-1, -1), Qt::AlignCenter | Qt::TextSingleLine, Text());
    } else {
        // Drawn lying along its length from the bottom, then stood up: the
        // lying bar's x is the height above the bottom row, its y the
        // column.
        QImage lying(h, w, QImage::Format_RGB32);
        lying.fill(m_background);
        // The same sum as FilledRight, but along the height: position 25 of 0 to 100 on 200 rows
        // fills 50.
        const int filled = m_high == m_low
                               ? 0
                               : static_cast<int>(static_cast<long long>(m_pos - m_low) * h / (m_high - m_low));
        DrawBar(lying, m_stripes ? h : filled);
        for (int x = 0; x < h; ++x)
            for (int y = 0; y < w; ++y) image.setPixel(y, h - 1 - x, lying.pixel(x, y));
    }
    // The shadow along the bottom and the right edge.
    LinePainter g(image);
    g.SetColor(m_shadow2);
    g.Line(0, h - 1, w, h - 1);
    // Starts below the image and ends above it because the last point is left out; Pixel drops the
    // surplus.
    g.Line(w - 1, h, w - 1, -2);
    return image;
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, Render());
}
