/*
 * Turns point symbols, dashed lines and patterned fills into opaque pixels of a caller-owned
 * buffer. Each shape ends in Put, which clips to the picture, so the shape code may run past the
 * edges freely. Lines are drawn by stamping a square brush along them: Segment does it for solid
 * strokes and the crosses, Polyline for dashes, with the run lengths DashRuns gives. Fill scans
 * row by row and asks PatternBit which pixels to colour.
 */
#include "LegendPainter.h"

#include <algorithm>
#include <cmath>

namespace fotrix {

std::vector<double> DashRuns(long code, long width)
{
    // Runs grow with the width; an off run is longer than the brush so that
    // the gap stays open after the brush's overhang on both sides.
    const double u = double(std::max(1L, width));
    // For width 2 a dash is 12 pixels, a gap 8 and a dot 2. The lists have an even number of runs,
    // which Polyline needs to tell on from off.
    const double dash = 6 * u, gap = 3 * u + 2, dot = u;
    switch (code) {
    case 2: return {dash, gap};
    case 3: return {dot, gap};
    case 4: return {dash, gap, dot, gap};
    case 5: return {dash, gap, dot, gap, dot, gap};
    default: return {};
    }
}

bool PatternBit(uint32_t first, uint32_t second, long column, long row)
{
    // The second remainder brings negative positions into 0 to 7: row -1 becomes 7. Row 5 then
    // takes the second word's byte at shift 16.
    const long r = ((row % 8) + 8) % 8, c = ((column % 8) + 8) % 8;
    const uint32_t word = r < 4 ? first : second;
    const uint32_t byte = (word >> (8 * (3 - (r % 4)))) & 0xFFu;
    return (byte >> (7 - c)) & 1u;
}

void LegendPainter::Put(long x, long y, uint32_t colour)
{
    // The one bounds check for all drawing; the buffer must hold m_w x m_h x 4 bytes.
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return;
    uint8_t* p = m_px + (size_t(y) * size_t(m_w) + size_t(x)) * 4;
    p[0] = uint8_t((colour >> 16) & 0xFF);
    p[1] = uint8_t((colour >> 8) & 0xFF);
    p[2] = uint8_t(colour & 0xFF);
    p[3] = 255;
}

void LegendPainter::Stamp(double x, double y, long width, uint32_t colour)
{
    if (width < 1) return;
    const long w = std::min(width, 256L);
    // Width 3 at x 12 covers columns 11 to 13; width 2 covers 11 and 12.
    const long x0 = long(std::floor(x - (w - 1) / 2.0)), y0 = long(std::floor(y - (w - 1) / 2.0));
    for (long dy = 0; dy < w; ++dy)
        for (long dx = 0; dx < w; ++dx) Put(x0 + dx, y0 + dy, colour);
}

void LegendPainter::Segment(double x0, double y0, double x1, double y1, long width, uint32_t colour)
{
    const double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    if (!std::isfinite(len) || len > 1e6) return;
    // The longer axis sets the step count, so stamps lie at most a pixel apart. The extra step
    // keeps the divisor above zero when both ends coincide.
    const long steps = long(len) + 1;
    for (long i = 0; i <= steps; ++i) {
        const double t = double(i) / double(steps);
        Stamp(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width, colour);
    }
}

void LegendPainter::Point(double x, double y, long size, long code, uint32_t colour)
{
    const long w = std::clamp(size, 1L, 64L);
    const double c = 2.0 * double(w);
    const long cx = long(std::floor(x)), cy = long(std::floor(y));
    const long r = long(c);
    switch (code) {
    case 2:
        for (long dy = -r; dy <= r; ++dy)
            for (long dx = -r; dx <= r; ++dx) Put(cx + dx, cy + dy, colour);
        break;
    case 3:
        for (long dy = -r; dy <= r; ++dy)
            for (long dx = -r; dx <= r; ++dx)
                if (double(dx * dx + dy * dy) <= c * c + 0.5) Put(cx + dx, cy + dy, colour);
        break;
    case 4:
        // Apex up, base down: each row as wide as the triangle there.
        for (long dy = -r; dy <= r; ++dy) {
            // The half width grows from 0 at the apex to c at the base: size 1 gives rows of 1, 3
            // and 5 pixels at dy -2, 0 and 2.
            const double half = c * (double(dy) + c) / (2 * c);
            for (long dx = -r; dx <= r; ++dx)
                if (std::fabs(double(dx)) <= half + 0.5) Put(cx + dx, cy + dy, colour);
        }
        break;
    case 5:
        Segment(cx - c, cy - c, cx + c, cy + c, w, colour);
        Segment(cx + c, cy - c, cx - c, cy + c, w, colour);
        break;
    default:
        Segment(cx, cy - c, cx, cy + c, w, colour);
        Segment(cx - c, cy, cx + c, cy, w, colour);
        break;
    }
}

void LegendPainter::Polyline(const std::vector<std::pair<double, double>>& points, long width, long code,
                             uint32_t colour)
{
    if (width < 1 || points.size() < 2) return;
    const std::vector<double> runs = DashRuns(code, width);
    if (runs.empty()) {
        for (size_t i = 1; i < points.size(); ++i)
            Segment(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second, width, colour);
        return;
    }
    // Walk the line in half-pixel steps; the run index and what is left of
    // the run carry on from one segment to the next.
    size_t run = 0;
    double left = runs[0];
    for (size_t i = 1; i < points.size(); ++i) {
        const double x0 = points[i - 1].first, y0 = points[i - 1].second;
        const double dx = points[i].first - x0, dy = points[i].second - y0;
        const double len = std::hypot(dx, dy);
        if (!std::isfinite(len) || len > 1e6) continue;
        for (double d = 0; d < len; d += 0.5) {
            if (run % 2 == 0) Stamp(x0 + dx * d / len, y0 + dy * d / len, width, colour);
            left -= 0.5;
            // Adding to what is left, rather than setting it, carries any overshoot into the next
            // run. Even runs are on, odd ones off.
            if (left <= 0) {
                run = (run + 1) % runs.size();
                left += runs[run];
            }
        }
    }
}

void LegendPainter::Fill(const std::vector<Ring>& rings, uint32_t colour, uint32_t first, uint32_t second, long cell)
{
    double ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (const Ring& r : rings)
        for (const auto& p : r) {
            ylo = std::min(ylo, p.second);
            yhi = std::max(yhi, p.second);
        }
    if (!(ylo <= yhi)) return;
    const long c = std::max(1L, cell);
    const long r0 = std::max(0L, long(std::floor(ylo))), r1 = std::min(m_h - 1, long(std::ceil(yhi)));
    std::vector<double> xs;
    for (long row = r0; row <= r1; ++row) {
        const double sy = row + 0.5;
        xs.clear();
        for (const Ring& r : rings)
            for (size_t i = 0, j = r.size() ? r.size() - 1 : 0; i < r.size(); j = i++) {
                const double y0 = r[j].second, y1 = r[i].second;
                // A vertex exactly on the scan line counts as below it, so it is not crossed
                // twice, and level edges never reach the division.
                if ((y0 > sy) != (y1 > sy)) xs.push_back(r[j].first + (sy - y0) * (r[i].first - r[j].first) / (y1 - y0));
            }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            // A pixel belongs to the span when its centre does: crossings at 3 and 21 fill columns
            // 3 to 20.
            const long a = std::max(0L, long(std::ceil(xs[i] - 0.5)));
            const long b = std::min(m_w - 1, long(std::floor(xs[i + 1] - 0.5)));
            // The pattern is anchored to the picture's corner, not to the shape, so neighbouring
            // polygons share one hatch.
            for (long x = a; x <= b; ++x)
                if (PatternBit(first, second, x / c, row / c)) Put(x, row, colour);
        }
    }
}

}  // namespace fotrix
