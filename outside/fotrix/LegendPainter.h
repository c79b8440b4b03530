// Draws legend symbols into a picture of blue, green, red, alpha pixels
// (rows top first): the point symbols, line styles, polygon borders and fill
// patterns that the legend dialogs offer. The map control's overlay pictures
// and its legend icons are both drawn with it, so an icon looks like the
// features it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fotrix {

// Point symbol codes: 1 upright cross, 2 square, 3 circle, 4 triangle,
// 5 diagonal cross; any other code draws the upright cross.
// Line style codes: 1 solid, 2 dash, 3 dot, 4 dash-dot, 5 dash-dot-dot; any
// other code draws solid.
constexpr long kFirstStyleCode = 1, kLastStyleCode = 5;

// The on and off runs, in pixels, of a line style drawn `width` pixels wide;
// empty for a solid line.
std::vector<double> DashRuns(long code, long width);

// Whether the 8 x 8 pattern (first word rows 0 to 3, second word rows 4 to 7,
// most significant byte and bit first) has its bit set at column, row.
bool PatternBit(uint32_t first, uint32_t second, long column, long row);

using Ring = std::vector<std::pair<double, double>>;

class LegendPainter {
public:
    LegendPainter(uint8_t* pixels, long width, long height) : m_px(pixels), m_w(width), m_h(height) {}

    // One opaque pixel of a colour given as red in the low byte.
    void Put(long x, long y, uint32_t colour);
    // A square brush `width` pixels wide centred on the point.
    void Stamp(double x, double y, long width, uint32_t colour);
    // A symbol whose half-extent is twice its size, centred on the point.
    void Point(double x, double y, long size, long code, uint32_t colour);
    // A polyline of the style; the dashes run on across its vertices. A
    // width below 1 draws nothing.
    void Polyline(const std::vector<std::pair<double, double>>& points, long width, long code, uint32_t colour);
    // Even-odd fill of the rings at pixel centres: the pattern's set bits in
    // the colour, each bit `cell` pixels square; clear bits are left as they
    // are, so what lies below shows through.
    void Fill(const std::vector<Ring>& rings, uint32_t colour, uint32_t first, uint32_t second, long cell);

private:
    void Segment(double x0, double y0, double x1, double y1, long width, uint32_t colour);

    uint8_t* m_px;
    long m_w, m_h;
};

}  // namespace fotrix
