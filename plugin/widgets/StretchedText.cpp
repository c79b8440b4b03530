/*
 * Turns text into a list of outline points with a type byte for each, moves those points, and
 * paints the result as a path. GetTextOutline makes both lists; StretchOutline or BendOutline then
 * returns new positions in the same order, so the type list of the first outline still fits them
 * when RenderPath replays the two together. DensifyGuideLine prepares the lines used for bending
 * and has to run before it, because BendOutline picks a line point by its share of the point
 * count, not by measured length.
 */
#include "StretchedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ExtMessageBox.h"

bool GetTextOutline(const QFont& font, const QString& text, TextOutline* outline, TextAnchor anchor)
{
    // A null outline is refused. Otherwise it is emptied before any work, so a text without a
    // shape, such as an empty string, returns false with both lists empty.
    if (!outline)
        return false;
    *outline = TextOutline{};
    const QFontMetrics metrics(font);
    QPainterPath path;
    path.addText(0, anchor == TextAnchor::Top ? metrics.ascent() : 0, font, text);
    const int n = path.elementCount();
    if (n == 0)
        return false;
    outline->points.reserve(static_cast<size_t>(n));
    outline->types.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        uint8_t type = kPathLineTo;
        if (e.type == QPainterPath::MoveToElement)
            type = kPathMoveTo;
        else if (e.type == QPainterPath::CurveToElement || e.type == QPainterPath::CurveToDataElement)
            type = kPathBezierTo;
        // The last point of a figure closes it.
        if (type != kPathMoveTo && (i + 1 == n || path.elementAt(i + 1).type == QPainterPath::MoveToElement))
            type |= kPathCloseFigure;
        outline->points.push_back({static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y))});
        outline->types.push_back(type);
    }
    // The extents are the advance and the line height, not the bounds of the ink, so trailing
    // blanks count and a glyph may reach outside them.
    outline->extentWidth = metrics.horizontalAdvance(text);
    outline->extentHeight = metrics.height();
    return true;
}

std::vector<DrawPoint> StretchOutline(const TextOutline& outline, int x, int y, int height, int width)
{
    std::vector<DrawPoint> out;
    if (outline.extentWidth <= 0 || outline.extentHeight <= 0)
        return out;
    const double sx = static_cast<double>(width) / outline.extentWidth;
    const double sy = static_cast<double>(height) / outline.extentHeight;
    out.reserve(outline.points.size());
    // Adding just under a half before the cut rounds a positive result to the nearest pixel, with
    // exact halves going down. With x 10, width 200 and an advance of 100, a point at 15 gives
    // 40.49999999999 and lands on 40.
    for (const DrawPoint& p : outline.points)
        out.push_back({static_cast<int>(x + sx * p.x + 0.49999999999), static_cast<int>(y + sy * p.y + 0.49999999999)});
    return out;
}

void ReplayPath(QPainterPath& path, const DrawPoint* points, const uint8_t* types, int count)
{
    for (int i = 0; i < count; ++i) {
        const QPointF p(points[i].x, points[i].y);
        switch (types[i]) {
        // The closing bit is matched too, since a point that carries it would otherwise fall to
        // the default case and lose its segment.
        case kPathLineTo:
        case kPathLineTo | kPathCloseFigure:
            path.lineTo(p);
            break;
        case kPathBezierTo:
        case kPathBezierTo | kPathCloseFigure:
            // A curve takes three entries and only the type of the first is read; the loop's own
            // increment then passes the third. With fewer than three entries left the curve is
            // dropped, as the arrays end there.
            if (i + 2 < count) {
                path.cubicTo(p, QPointF(points[i + 1].x, points[i + 1].y), QPointF(points[i + 2].x, points[i + 2].y));
                i += 2;
            }
            break;
        case kPathMoveTo:
            path.moveTo(p);
            break;
        default:
            break;
        }
    }
}

bool RenderPath(QPainter& painter, const DrawPoint* points, const uint8_t* types, int count, bool stroke)
{
    QPainterPath path;
    ReplayPath(path, points, types, count);
    path.closeSubpath();
    if (stroke)
        painter.strokePath(path, painter.pen());
    else
        painter.fillPath(path, painter.brush());
    return true;
}

// The sizes are read as well as written, so the caller sets their starting values. They can only
// grow, and a null pointer leaves that axis out.
void ExtendToPath(const DrawPoint* points, int count, int* width, int* height)
{
    for (int i = 0; i < count; ++i) {
        if (width && points[i].x > *width)
            *width = points[i].x;
        if (height && points[i].y > *height)
            *height = points[i].y;
    }
}

bool DrawStretchedText(QPainter& painter, int x, int y, int height, int width, const QString& text)
{
    TextOutline outline;
    if (!GetTextOutline(painter.font(), text, &outline))
        return false;
    const std::vector<DrawPoint> points = StretchOutline(outline, x, y, height, width);
    if (points.empty())
        return false;
    const int n = static_cast<int>(points.size());
    // The stroke goes first so that the fill covers the inner half of the pen's width and the
    // letters keep their shape.
    RenderPath(painter, points.data(), outline.types.data(), n, true);
    RenderPath(painter, points.data(), outline.types.data(), n, false);
    return true;
}

bool DensifyGuideLine(std::vector<DrawPoint>& line)
{
    if (line.size() < 2) {
        ShowExtMessageBox("You need at least two points for a guide line.", "Not enough points!", MB_OK | MB_ICONERROR);
        line.clear();
        return false;
    }
    // Counted in 64 bits, so that far-apart points cannot wrap the total.
    int64_t total = 0;
    // Counting stops once the limit is passed, so a very long line is refused before any pixel
    // list is built. Exactly 64000 pixels are still accepted.
    for (size_t i = 0; i + 1 < line.size() && total <= kMaxGuideLinePoints; ++i)
        total += LinePixelCount(line[i], line[i + 1]);
    if (total > kMaxGuideLinePoints) {
        ShowExtMessageBox("Make your guide lines a bit shorter please!", "Too many points!", MB_OK | MB_ICONERROR);
        line.clear();
        return false;
    }
    std::vector<DrawPoint> pixels;
    pixels.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const std::vector<DrawPoint> segment = LinePixels(line[i], line[i + 1]);
        pixels.insert(pixels.end(), segment.begin(), segment.end());
    }
    line.swap(pixels);
    return !line.empty();
}

std::vector<DrawPoint> BendOutline(const TextOutline& outline, const std::vector<DrawPoint>& top,
                                   const std::vector<DrawPoint>& bottom)
{
    std::vector<DrawPoint> out;
    if (top.empty() || bottom.empty())
        return out;
    // Glyphs can reach beyond the advance or the line height. Widening the extents to the
    // outermost points keeps d and e at 1 or below.
    int width = outline.extentWidth;
    int height = outline.extentHeight;
    ExtendToPath(outline.points.data(), static_cast<int>(outline.points.size()), &width, &height);
    if (width <= 0 || height <= 0)
        return out;
    // A point left of the start or above the top (negative d or e) would
    // pick a point before the line's first one: the index stays in range.
    auto at = [](const std::vector<DrawPoint>& line, double d) {
        // The share d is taken of the last index and cut: on a line of 101 points, d = 0.255 gives
        // 25.5 and so point 25.
        const double index = std::trunc((static_cast<double>(line.size()) - 1) * d);
        const size_t i = static_cast<size_t>(std::clamp(index, 0.0, static_cast<double>(line.size() - 1)));
        return line[i];
    };
    out.reserve(outline.points.size());
    for (const DrawPoint& p : outline.points) {
        const double d = static_cast<double>(p.x) / width;
        const float e = static_cast<float>(p.y) / static_cast<float>(height);
        const DrawPoint t = at(top, d);
        const DrawPoint b = at(bottom, d);
        // The height is mixed by e: with t.y 10, b.y 50 and e 0.25 the point lands at 20. The x is
        // mixed by d, so it passes from the top line's x at the left edge to the bottom line's at
        // the right.
        out.push_back({static_cast<int>((1 - d) * t.x + d * b.x), static_cast<int>((1 - e) * t.y + e * b.y)});
    }
    return out;
}

bool DrawTextBetweenLines(QPainter& painter, const std::vector<DrawPoint>& top, const std::vector<DrawPoint>& bottom,
                          const QString& text, bool stroke)
{
    TextOutline outline;
    // The top anchor puts y = 0 at the top of the text line, which BendOutline needs for e to run
    // from the first guide line to the second.
    if (!GetTextOutline(painter.font(), text, &outline, TextAnchor::Top))
        return false;
    const std::vector<DrawPoint> points = BendOutline(outline, top, bottom);
    if (points.empty())
        return false;
    painter.setBackgroundMode(Qt::TransparentMode);
    return RenderPath(painter, points.data(), outline.types.data(), static_cast<int>(points.size()), stroke);
}
