/*
 * Runs a whiteboard over an optional background picture: mouse strokes and typed texts become
 * records in m_drawings, and each paint replays them in order on a fresh image. m_regions runs
 * parallel to m_drawings and holds, for reveal strokes, the pixels where the background shows
 * again. Code that adds or removes a drawing must do the same to m_regions, and a changed stroke
 * or a newly loaded picture needs its regions rebuilt. Scenario files store the drawings but not
 * the regions, which loading works out anew.
 */
#include "LavagnaWnd.h"

#include <QBitmap>
#include <QFile>
#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>

#include "DibDraw.h"

namespace {

// Points into the window that last loaded a picture and owns nothing, so that window resets it
// when its picture is freed or the window is destroyed.
const CDibImage* g_background = nullptr;

// Stands in when no provider is set and answers as if the user had cancelled, so m_textProvider
// can be called without a null check.
class CancelTextProvider : public IBoardTextProvider {
public:
    bool AskText(QWidget*, BoardTextAnswer&) override { return false; }
};

// Red sits in the lowest byte, so the value 255 is pure red.
QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

QPolygon ToPolygon(const std::vector<lavagna::Point>& pts)
{
    QPolygon poly;
    poly.reserve(qsizetype(pts.size()));
    for (const auto& p : pts) poly << QPoint(p.x, p.y);
    return poly;
}

// Strokes use round joins and caps, as a geometric pen of that width does.
QPen StrokePen(const QBrush& brush, uint32_t width)
{
    // Qt takes width 0 as a cosmetic pen, so the width is raised to at least 1.
    QPen pen(brush, std::max<uint32_t>(width, 1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

void DrawPolyline(QPainter& p, const std::vector<lavagna::Point>& pts)
{
    // Qt draws nothing for a polyline of one point, so a stroke that has only its first point is
    // drawn as a dot.
    if (pts.size() == 1) p.drawPoint(pts[0].x, pts[0].y);
    else p.drawPolyline(ToPolygon(pts));
}

}  // namespace

const CDibImage* LavagnaBackground() { return g_background; }

CLavagnaWnd::CLavagnaWnd(QWidget* parent) : QWidget(parent), m_textProvider(std::make_shared<CancelTextProvider>())
{
    ClearBackground();
    // Tells Qt not to erase the widget before painting, which holds because Render starts from a
    // filled image.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CLavagnaWnd::~CLavagnaWnd()
{
    if (g_background == &m_background) g_background = nullptr;
}

void CLavagnaWnd::SetTextProvider(std::shared_ptr<IBoardTextProvider> provider)
{
    m_textProvider = provider ? std::move(provider) : std::make_shared<CancelTextProvider>();
}

BOOL CLavagnaWnd::SetBackgroundImage(const QString& path)
{
    const BOOL ok = m_background.LoadBmp(path.toStdString());
    // A failed load also drops the previous picture, and the regions rebuilt below then come out
    // empty.
    m_backgroundImage = ok ? DibToImage(m_background).convertToFormat(QImage::Format_RGB32) : QImage();
    g_background = ok ? &m_background : nullptr;
    for (size_t i = 0; i < m_drawings.size(); ++i) m_regions[i] = BuildRegion(m_drawings[i]);
    update();
    return ok;
}

void CLavagnaWnd::ClearBackground()
{
    m_background.Free();
    m_backgroundImage = QImage();
    if (g_background == &m_background) g_background = nullptr;
}

void CLavagnaWnd::DeleteLastDrawing()
{
    if (m_drawings.empty()) return;
    // Both lists shrink together, or the remaining drawings would be painted with the wrong
    // regions.
    m_drawings.pop_back();
    m_regions.pop_back();
    update();
}

void CLavagnaWnd::DeleteAllDrawings()
{
    m_drawings.clear();
    m_regions.clear();
    update();
}

void CLavagnaWnd::AddDrawing(const lavagna::Drawing& d)
{
    m_drawings.push_back(d);
    m_regions.push_back(BuildRegion(d));
    update();
}

// Scans each row for runs of pixels that are not white and makes each run a rectangle one pixel
// high. A row of white, black, black, white, black gives one run at x 1 with width 2 and one at x
// 4 with width 1.
QRegion CLavagnaWnd::RegionFromMask(const QImage& mask)
{
    const QImage img = mask.convertToFormat(QImage::Format_RGB32);
    std::vector<QRect> rects;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x = 0;
        const int w = img.width();
        while (x < w) {
            while (x < w && (row[x] & 0xFFFFFF) == 0xFFFFFF) ++x;
            const int start = x;
            while (x < w && (row[x] & 0xFFFFFF) != 0xFFFFFF) ++x;
            if (x > start) rects.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    // setRects relies on rectangles that are sorted from top to bottom and left to right and do
    // not overlap, which is the order of the scan.
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

QRegion CLavagnaWnd::BuildRegion(const lavagna::Drawing& d) const
{
    if (!d.IsReveal() || d.points.empty() || m_backgroundImage.isNull()) return {};
    // The mask has the size of the picture, so parts of a stroke outside it add nothing to the
    // region.
    QImage mask(m_backgroundImage.size(), QImage::Format_RGB32);
    mask.fill(Qt::white);
    QPainter p(&mask);
    // A plain black stroke marks the pixels; a hatch would leave none, since
    // black merged into white stays white.
    lavagna::Drawing copy = d;
    // Colour 0 also makes IsReveal false, so DrawRecord takes its plain stroke branch instead of
    // the reveal branch, which would need the very region being built.
    copy.color = 0;
    copy.hatch = 0;
    DrawRecord(p, copy, QRegion());
    p.end();
    return RegionFromMask(mask);
}

void CLavagnaWnd::UpdateLastRegion()
{
    if (!m_drawings.empty()) m_regions.back() = BuildRegion(m_drawings.back());
}

void CLavagnaWnd::DrawRecord(QPainter& p, const lavagna::Drawing& d, const QRegion& region) const
{
    if (d.points.empty()) return;
    // Keeps the clip, the composition mode and the pen of one drawing from reaching the next; the
    // early return above comes before the save, so the pairs match.
    p.save();
    if (d.text) {
        QFont font(QString::fromStdString(lavagna::Cp1252ToUtf8(d.font.FaceName())));
        // The height may be stored as a negative number, and only its size matters here. Height 0
        // leaves Qt's default size, since a pixel size must be positive.
        const int height = std::abs(d.font.Height());
        if (height > 0) font.setPixelSize(height);
        const int weight = d.font.Weight();
        if (weight > 0) font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
        font.setItalic(d.font.Italic());
        font.setUnderline(d.font.Underline());
        font.setStyleStrategy(QFont::PreferAntialias);
        p.setFont(font);
        const QString text = QString::fromStdString(lavagna::Cp1252ToUtf8(d.textBytes));
        const QPoint at(d.points[0].x, d.points[0].y);
        if (d.shadow) {
            // The shadow grows with the font: height 45 moves it by 3 pixels, height 12 by the
            // minimum of 1. It is drawn first so that the text lies over it.
            const int off = std::max(1, height / 15);
            p.setPen(QColor(30, 30, 30));
            p.drawText(at + QPoint(off, off), text);
        }
        p.setPen(FromColorRef(d.color));
        p.drawText(at, text);
    } else if (!d.IsReveal() && d.hatch) {
        // An 8x8 checker: set bits take the stroke's colour, clear bits are
        // black, and the colour is ORed into the pixels below.
        QImage pattern(8, 8, QImage::Format_RGB32);
        const QRgb on = FromColorRef(d.color).rgb();
        for (int y = 0; y < 8; ++y) {
            const int bits = (y % 2 == 0) ? 0xAA : 0x55;
            for (int x = 0; x < 8; ++x) pattern.setPixel(x, y, (bits & (0x80 >> x)) ? on : qRgb(0, 0, 0));
        }
        // With OR, the black cells leave the pixels below unchanged. Red over blue gives magenta,
        // while on white no colour shows.
        p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        p.setBrushOrigin(0, 0);
        p.setPen(StrokePen(QBrush(pattern), d.width));
        DrawPolyline(p, d.points);
    } else if (!d.IsReveal()) {
        p.setPen(StrokePen(QBrush(FromColorRef(d.color)), d.width));
        DrawPolyline(p, d.points);
    } else if (!region.isEmpty() && !m_backgroundImage.isNull()) {
        // The picture is drawn at its usual origin through the clip, so each pixel returns to its
        // own place and covers earlier drawings there. Later drawings still paint over it.
        p.setClipRegion(region);
        p.drawImage(QPoint(0, 0), m_backgroundImage);
    }
    p.restore();
}

QImage CLavagnaWnd::Render(QSize size) const
{
    // An empty or invalid size means the widget's own size.
    if (!size.isValid() || size.isEmpty()) size = this->size();
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    if (!m_backgroundImage.isNull()) p.drawImage(QPoint(0, 0), m_backgroundImage);
    for (size_t i = 0; i < m_drawings.size(); ++i) DrawRecord(p, m_drawings[i], m_regions[i]);
    return out;
}

void CLavagnaWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(QPoint(0, 0), Render());
}

void CLavagnaWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const QPoint pt = e->position().toPoint();
    if (m_textMode) {
        BoardTextAnswer answer;
        // A cancelled question adds no drawing.
        if (!m_textProvider->AskText(this, answer)) return;
        lavagna::Drawing d;
        d.width = m_penWidth;
        d.color = answer.color;
        d.text = 1;
        d.font = answer.font;
        d.textBytes = lavagna::Utf8ToCp1252(answer.text);
        d.shadow = answer.shadow ? 1 : 0;
        d.points.push_back({pt.x(), pt.y()});
        AddDrawing(d);
        // Leaves before m_capturing is set, so mouse moves after placing a text do not add points
        // to it.
        return;
    }
    lavagna::Drawing d;
    d.width = m_penWidth;
    d.color = m_penColor;
    d.hatch = m_hatch;
    d.points.push_back({pt.x(), pt.y()});
    AddDrawing(d);
    m_capturing = true;
}

void CLavagnaWnd::mouseMoveEvent(QMouseEvent* e)
{
    // The list can be emptied while the button is down, and back() needs at least one drawing.
    if (!m_capturing || m_drawings.empty()) return;
    const QPoint pt = e->position().toPoint();
    m_drawings.back().points.push_back({pt.x(), pt.y()});
    // The region is rebuilt from the whole stroke at each move; for strokes that are not reveals
    // BuildRegion returns at once.
    UpdateLastRegion();
    update();
}

void CLavagnaWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_capturing) return;
    // Reset before the check for an empty list, so capturing ends even if the drawings were
    // deleted during the stroke.
    m_capturing = false;
    if (m_drawings.empty()) return;
    const QPoint pt = e->position().toPoint();
    m_drawings.back().points.push_back({pt.x(), pt.y()});
    UpdateLastRegion();
    update();
}

BOOL CLavagnaWnd::SaveImage(const QString& path)
{
    // Without a background picture the board is saved at its own size.
    const QSize size = m_backgroundImage.isNull() ? this->size() : m_backgroundImage.size();
    if (size.isEmpty()) return 0;
    CDibImage dib;
    // The drawings are rendered afresh at the chosen size, so a window smaller than the picture
    // does not crop the result.
    if (!DibFromImage(dib, Render(size), 24)) return 0;
    return dib.SaveBmp(path.toStdString());
}

BOOL CLavagnaWnd::LoadViewpointFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    // readAll gives no sign of its own when it stops early, so the error state is checked before
    // the old viewpoint is replaced.
    if (f.error() != QFileDevice::NoError) return 0;
    m_viewpoint.assign(bytes.begin(), bytes.end());
    return 1;
}

BOOL CLavagnaWnd::SaveViewpointFile(const QString& path) const
{
    // Checked before opening, since opening with Truncate would empty an existing file.
    if (m_viewpoint.empty()) return 0;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    const qint64 n = f.write(reinterpret_cast<const char*>(m_viewpoint.data()), qint64(m_viewpoint.size()));
    // QFile buffers its writes, so a full count alone does not show that the data went out; flush
    // brings up a late failure.
    return n == qint64(m_viewpoint.size()) && f.flush() ? 1 : 0;
}

BOOL CLavagnaWnd::SaveScenario(const QString& path) const
{
    lavagna::Board b;
    b.viewpoint = m_viewpoint;
    b.penWidth = m_penWidth;
    b.penColor = m_penColor;
    b.hatch = m_hatch;
    b.textMode = m_textMode;
    b.drawings = m_drawings;
    const std::vector<uint8_t> bytes = lavagna::WriteScenario(b);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    const qint64 n = f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return n == qint64(bytes.size()) && f.flush() ? 1 : 0;
}

BOOL CLavagnaWnd::LoadScenario(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return 0;
    lavagna::Board b;
    // Parsing fills a local board, so a file that is refused leaves the current drawings and pen
    // settings as they were.
    if (!lavagna::ReadScenario(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), b)) return 0;
    m_viewpoint = std::move(b.viewpoint);
    m_penWidth = b.penWidth;
    m_penColor = b.penColor;
    m_hatch = b.hatch;
    m_textMode = b.textMode;
    m_drawings = std::move(b.drawings);
    m_regions.assign(m_drawings.size(), QRegion());
    // The file holds no background picture, so reveal strokes get their regions from the one
    // loaded now and stay empty without one.
    for (size_t i = 0; i < m_drawings.size(); ++i) m_regions[i] = BuildRegion(m_drawings[i]);
    update();
    return 1;
}
