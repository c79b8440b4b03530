/*
 * Draws a progress bar pixel by pixel into an off-screen image, which paintEvent copies to the
 * widget before adding its edge lines. SetColor prepares the table of shades that Render looks up
 * for the fill, the stripes and the shading. In indeterminate mode a timer advances the stripe
 * offset and repaints, and the whole length is filled whatever the value. The slider window at the
 * end keeps key events to itself and passes wheel movement to its viewer.
 */
#include "GradientProgressCtrl.h"

#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cstdint>

namespace {

COLORREF FromQColor(const QColor& c) { return MakeRgb(c.red(), c.green(), c.blue()); }
QColor ToColour(COLORREF c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

// Stroke points may fall outside the bar, and QImage::setPixel needs valid coordinates, so they
// are dropped here.
void PutPixel(QImage& image, const DrawPoint& p, QRgb colour, const QRect& clip)
{
    if (clip.contains(p.x, p.y))
        image.setPixel(p.x, p.y, colour);
}

// Each stroke as lines that leave out their end point, or one pixel.
void DrawStrokes(QImage& image, const std::vector<ShadeStroke>& strokes, const COLORREF* shades, const QRect& clip)
{
    for (const ShadeStroke& stroke : strokes) {
        const QRgb colour = ToColour(shades[stroke.shade]).rgb();
        // A lone point has no segment, so the loop below would draw nothing for it. In longer
        // strokes the end point left out by one segment is drawn as the start of the next.
        if (stroke.points.size() == 1) {
            PutPixel(image, stroke.points[0], colour, clip);
            continue;
        }
        for (size_t i = 0; i + 1 < stroke.points.size(); ++i)
            for (const DrawPoint& p : LinePixels(stroke.points[i], stroke.points[i + 1]))
                PutPixel(image, p, colour, clip);
    }
}

}  // namespace

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    // Single shot, because OnTimer starts it again itself after each step.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kStripeTimer); });
    SetColor(FromQColor(palette().color(QPalette::Highlight)));
}

// Each lighter or darker shade is built from the one before, so the order of these lines matters.
// The shadow and blend entries depend on the palette at the time of the call, not on the colour.
void CGradientProgressCtrl::SetColor(COLORREF colour)
{
    m_shades[kShadeBase] = colour;
    m_shades[kShadeLight1] = LightenBy51(colour);
    m_shades[kShadeLight2] = LightenBy51(m_shades[kShadeLight1]);
    m_shades[kShadeLight3] = LightenBy51(m_shades[kShadeLight2]);
    m_shades[kShadeDark1] = DarkenBy51(colour);
    m_shades[kShadeDark2] = DarkenBy51(m_shades[kShadeDark1]);
    const COLORREF shadow = FromQColor(palette().color(QPalette::Dark));
    const COLORREF darkShadow = FromQColor(palette().color(QPalette::Shadow));
    m_shades[kShadeShadow] = shadow;
    m_shades[kShadeBlend] = BlendShadows(shadow, darkShadow);
    repaint();
}

void CGradientProgressCtrl::SetIndeterminate(bool on)
{
    m_indeterminate = on;
    if (on) {
        // Switching on again while running also restarts the stripes from offset 0 and begins a
        // full timer period.
        m_offset = 0;
        repaint();
        m_timer.start(kStripePeriodMs);
    } else {
        m_timer.stop();
        repaint();
    }
}

// The text is drawn only in the horizontal layout. update() queues the paint, so several changes
// in a row can share one.
void CGradientProgressCtrl::SetText(const std::string& text)
{
    m_text = text;
    update();
}

void CGradientProgressCtrl::OnTimer(int id)
{
    if (id != kStripeTimer)
        return;
    m_timer.stop();
    // The offset runs from 0 to 19 and then wraps: 19 + 1 gives 0. The timer is started after the
    // synchronous repaint, so a slow paint delays the next step.
    m_offset = (m_offset + 1) % 20;
    repaint();
    m_timer.start(kStripePeriodMs);
}

QImage CGradientProgressCtrl::Render() const
{
    const int w = width();
    const int h = height();
    // A QImage with a zero side is null and cannot be painted on, hence at least 1 x 1; the client
    // rectangle keeps the real size.
    QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Button));
    const QRect client(0, 0, w, h);
    const long lower = minimum();
    const long upper = maximum();
    // QProgressBar holds minimum - 1 after a reset, which is treated as the minimum here.
    const long position = std::max<long>(value(), lower);
    if (orientation() == Qt::Horizontal) {
        const int right = m_indeterminate ? w : ProgressExtent(lower, upper, position, w);
        const QRect part(0, 0, std::max(right, 0), h);
        QPainter painter(&image);
        painter.fillRect(part, ToColour(m_shades[kShadeLight3]));
        // Closed while DrawStrokes writes to the image directly. Beginning again resets the
        // painter's state, so font and pen are set after that.
        painter.end();
        if (m_indeterminate)
            DrawStrokes(image, HorizontalStripes(0, 0, right, h, m_offset), m_shades, part);
        // Drawn after the stripes so that the shading lies over them; it may touch the whole
        // client area, while stripes stay within the filled part.
        DrawStrokes(image, HorizontalShading(0, 0, right, h), m_shades, client);
        painter.begin(&image);
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPointSize(9);
        // A plain bitmap-like caption: the two copies stay two clean colours.
        font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        const QString caption = QString::fromStdString(ProgressCaption(lower, upper, position, m_text));
        painter.setPen(Qt::white);
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, caption);
        painter.setPen(Qt::black);
        // The black copy sits one pixel up and left of the white one, which remains visible as a
        // lower right edge.
        painter.drawText(client.translated(-1, -1), Qt::AlignCenter | Qt::TextSingleLine, caption);
    } else {
        // The vertical bar grows from the bottom: with a height of 100 and an extent of 30, top is
        // 70.
        const int top = m_indeterminate ? 0 : h - ProgressExtent(lower, upper, position, h);
        const QRect part(0, top, w, h - top);
        QPainter painter(&image);
        // A filled part 1 to 3 pixels high gets a plain fill and outline instead of shading.
        // drawRect covers one pixel more than the rectangle's width and height, so both are
        // reduced by one.
        if (h - top > 0 && h - top < 4) {
            painter.fillRect(part, ToColour(m_shades[kShadeBase]));
            painter.setPen(ToColour(m_shades[kShadeDark1]));
            painter.drawRect(part.adjusted(0, 0, -1, -1));
            return image;
        }
        painter.fillRect(part, ToColour(m_shades[kShadeLight3]));
        painter.end();
        if (m_indeterminate)
            DrawStrokes(image, VerticalStripes(0, top, w, h, m_offset), m_shades, part);
        DrawStrokes(image, VerticalShading(0, top, w, h), m_shades, client);
    }
    return image;
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
    // Drawn after the image, so these lines replace its bottom row and right column.
    const QColor shadow = ToColour(m_shades[kShadeShadow]);
    painter.setPen(shadow);
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    painter.drawLine(width() - 1, height() - 1, width() - 1, 0);
}

// Accepting the event keeps Qt from passing it on to the parent widget.
void CViewerSliderWnd::keyPressEvent(QKeyEvent* event) { event->accept(); }
void CViewerSliderWnd::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void CViewerSliderWnd::wheelEvent(QWheelEvent* event)
{
    // Accepted before the viewer check, so the wheel event goes no further even without a viewer.
    event->accept();
    if (!m_viewer)
        return;
    m_viewer->SetFocus();
    // Sideways movement counts only when the vertical part is 0: an angle of x 120, y 0 sends 120.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    m_viewer->SetMinRequestTextureChange(static_cast<int16_t>(delta), -999);
}
