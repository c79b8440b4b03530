// Text drawn as glyph outlines: stretched to a box, or bent so that its top
// follows one pixel line and its bottom another.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "DrawnRules.h"

class QFont;
class QPainter;
class QPainterPath;

// Path point types: 6 move to, 2 line to, 4 curve to (three points), each
// with bit 1 when the point closes its figure.
enum : uint8_t { kPathCloseFigure = 1, kPathLineTo = 2, kPathBezierTo = 4, kPathMoveTo = 6 };

struct TextOutline {
    std::vector<DrawPoint> points;
    std::vector<uint8_t> types;
    int extentWidth = 0;   // the text's advance
    int extentHeight = 0;  // the font's line height
};

// The outline of text written at (0, 0), with its baseline there or (top
// aligned) with the top of its line there; false for an empty outline.
enum class TextAnchor { Baseline, Top };
bool GetTextOutline(const QFont& font, const QString& text, TextOutline* outline,
                    TextAnchor anchor = TextAnchor::Baseline);
// The outline scaled to width x height and moved to (x, y).
std::vector<DrawPoint> StretchOutline(const TextOutline& outline, int x, int y, int height, int width);

// Outlined with the painter's pen, then filled with its brush, in its font;
// (x, y) is where the baseline starts.
bool DrawStretchedText(QPainter& painter, int x, int y, int height, int width, const QString& text);

// Replaces the line by every pixel along it (each segment without its end
// point). Fewer than two points, or more than 64000 pixels, are refused in a
// message box and leave the line empty.
constexpr int64_t kMaxGuideLinePoints = 64000;
bool DensifyGuideLine(std::vector<DrawPoint>& line);

// The text bent between two densified guide lines, stroked or filled: the
// top of its line follows the first, the bottom the second.
bool DrawTextBetweenLines(QPainter& painter, const std::vector<DrawPoint>& top, const std::vector<DrawPoint>& bottom,
                          const QString& text, bool stroke);
// Where each outline point of the bent text lands.
std::vector<DrawPoint> BendOutline(const TextOutline& outline, const std::vector<DrawPoint>& top,
                                   const std::vector<DrawPoint>& bottom);

void ReplayPath(QPainterPath& path, const DrawPoint* points, const uint8_t* types, int count);
bool RenderPath(QPainter& painter, const DrawPoint* points, const uint8_t* types, int count, bool stroke);
// Widens the extent to the largest x and y of the points.
void ExtendToPath(const DrawPoint* points, int count, int* width, int* height);
