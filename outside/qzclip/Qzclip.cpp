/*
 * Clips points, polylines and rings to a rectangular world window and turns what is left into
 * pixels. Qzclip_Start fills one process-wide window that the clip functions read, so it has to
 * come first; after Qzclip_End they answer false again. The functions that return buffers share
 * one path: Outputs checks the pointers and empties the two shared vectors, the extent settles the
 * cases plainly outside or inside, ClipLine or ClipRing appends points and counts, and Finish
 * hands out pointers into the vectors. Window and vectors are shared without a lock, so calls must
 * not overlap.
 */
#include "Qzclip.h"

#include <cmath>
#include <vector>

namespace {

// Qzclip_Start fills this by position, so the order of the fields must match the list there.
struct Window {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    double scale = 1.0;
    double originX = 0, originY = 0;
    int height = 0;
    bool set = false;
};

Window g_window;
// Points of all runs lie end to end; g_counts cuts them up. Counts 3 and 2 mean that points 0 to 2
// are the first run and 3 to 4 the second.
std::vector<POINT> g_points;
std::vector<int> g_counts;

struct XY {
    double x, y;
};

// Truncated toward zero; values beyond the pixel range stop at its ends.
int32_t PixelValue(double v)
{
    // Only NaN differs from itself. It would slip through both range tests, and converting it or
    // an out-of-range double to an integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483647.0) return -INT32_MAX;
    return static_cast<int32_t>(v);
}

POINT ToPixel(double x, double y)
{
    // With origin (10, 0), scale 2 and height 100, world (15.4, 5.3) gives 10.8 and 89.4, so pixel
    // (10, 89).
    const double px = (x - g_window.originX) * g_window.scale;
    const double py = g_window.height - (y - g_window.originY) * g_window.scale;
    return POINT{PixelValue(px), PixelValue(py)};
}

bool Inside(double x, double y)
{
    return x >= g_window.xmin && x <= g_window.xmax && y >= g_window.ymin && y <= g_window.ymax;
}

bool BoxOutside(double exmin, double eymin, double exmax, double eymax)
{
    // The comparisons are strict, so a box that only touches the window's edge goes on to
    // clipping, in line with the inclusive bounds of Inside.
    return exmax < g_window.xmin || exmin > g_window.xmax || eymax < g_window.ymin || eymin > g_window.ymax;
}

bool BoxInside(double exmin, double eymin, double exmax, double eymax)
{
    return exmin >= g_window.xmin && exmax <= g_window.xmax && eymin >= g_window.ymin && eymax <= g_window.ymax;
}

// Liang-Barsky: the parameters t0 <= t1 of the part of segment a-b inside the
// window; false when none is.
bool ClipSegment(XY a, XY b, double* t0, double* t1)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    // One entry per side: xmin, xmax, ymin, ymax. For x from -5 to 15 and a window from 0 to 10,
    // the first two ratios are -5/-20 = 0.25 and 15/20 = 0.75, which become t0 and t1.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - g_window.xmin, g_window.xmax - a.x, a.y - g_window.ymin, g_window.ymax - a.y};
    double lo = 0.0, hi = 1.0;
    for (int k = 0; k < 4; ++k) {
        // Parallel to this side: there is no crossing to compute, and a negative q means the whole
        // segment lies beyond it.
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double r = q[k] / p[k];
        // Negative p means the segment enters across this side and can only raise lo; positive p
        // means it leaves and can only lower hi.
        if (p[k] < 0.0) {
            if (r > hi) return false;
            if (r > lo) lo = r;
        } else {
            if (r < lo) return false;
            if (r < hi) hi = r;
        }
    }
    *t0 = lo;
    *t1 = hi;
    return true;
}

// Appends the visible runs of one polyline to the result buffers.
void ClipLine(const double* x, const double* y, int count, bool wholeInside)
{
    if (count <= 0) return;
    if (wholeInside) {
        if (count < 2) return;
        for (int i = 0; i < count; ++i) g_points.push_back(ToPixel(x[i], y[i]));
        g_counts.push_back(count);
        return;
    }
    int open = 0;  // points of the run being built
    auto close = [&]() {
        // The open run is always the tail of g_points, so a run too short to draw is removed by
        // shrinking the vector.
        if (open >= 2) g_counts.push_back(open);
        else g_points.resize(g_points.size() - static_cast<size_t>(open));
        open = 0;
    };
    for (int i = 1; i < count; ++i) {
        const XY a{x[i - 1], y[i - 1]}, b{x[i], y[i]};
        double t0, t1;
        if (!ClipSegment(a, b, &t0, &t1)) {
            close();
            continue;
        }
        const XY s{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)};
        const XY e{a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)};
        // A start point is needed only for a new run; otherwise the previous segment's end already
        // stands in the buffer as this one's start.
        if (open == 0 || t0 > 0.0) {
            close();
            g_points.push_back(ToPixel(s.x, s.y));
            open = 1;
        }
        g_points.push_back(ToPixel(e.x, e.y));
        ++open;
        // The segment left the window before its end, so the next visible piece must start a run
        // of its own.
        if (t1 < 1.0) close();
    }
    close();
}

// One Sutherland-Hodgman pass against a side: keep points where inside(p).
template <class InsideFn, class CrossFn>
void ClipRingSide(const std::vector<XY>& in, std::vector<XY>& out, InsideFn inside, CrossFn cross)
{
    out.clear();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        const XY& cur = in[i];
        // Index 0 wraps to the last point, which closes the ring without a repeated first point.
        // An empty input never reaches the modulo.
        const XY& prev = in[(i + n - 1) % n];
        const bool ci = inside(cur), pi = inside(prev);
        if (ci) {
            if (!pi) out.push_back(cross(prev, cur));
            out.push_back(cur);
        } else if (pi) {
            out.push_back(cross(prev, cur));
        }
    }
}

void ClipRing(const double* x, const double* y, int count, bool wholeInside)
{
    if (count < 3) return;
    if (wholeInside) {
        for (int i = 0; i < count; ++i) g_points.push_back(ToPixel(x[i], y[i]));
        g_counts.push_back(count);
        return;
    }
    std::vector<XY> a(static_cast<size_t>(count)), b;
    for (int i = 0; i < count; ++i) a[static_cast<size_t>(i)] = XY{x[i], y[i]};
    const Window& w = g_window;
    auto atX = [](double cx) {
        return [cx](const XY& p, const XY& q) {
            // Called only when one point is inside the side and the other is not, so the two x
            // values differ and the divisor is not zero.
            const double t = (cx - p.x) / (q.x - p.x);
            return XY{cx, p.y + t * (q.y - p.y)};
        };
    };
    auto atY = [](double cy) {
        return [cy](const XY& p, const XY& q) {
            const double t = (cy - p.y) / (q.y - p.y);
            return XY{p.x + t * (q.x - p.x), cy};
        };
    };
    // Each pass reads the previous pass's output, swapping a and b; after four passes the result
    // is back in a.
    ClipRingSide(a, b, [&](const XY& p) { return p.x >= w.xmin; }, atX(w.xmin));
    ClipRingSide(b, a, [&](const XY& p) { return p.x <= w.xmax; }, atX(w.xmax));
    ClipRingSide(a, b, [&](const XY& p) { return p.y >= w.ymin; }, atY(w.ymin));
    ClipRingSide(b, a, [&](const XY& p) { return p.y <= w.ymax; }, atY(w.ymax));
    if (a.size() < 3) return;
    for (const XY& p : a) g_points.push_back(ToPixel(p.x, p.y));
    g_counts.push_back(static_cast<int>(a.size()));
}

bool Finish(POINT** points, int** counts, int* runs)
{
    *points = g_points.empty() ? nullptr : g_points.data();
    *counts = g_counts.empty() ? nullptr : g_counts.data();
    *runs = static_cast<int>(g_counts.size());
    return !g_counts.empty();
}

bool Outputs(POINT** points, int** counts, int* runs)
{
    if (!points || !counts || !runs) return false;
    g_points.clear();
    g_counts.clear();
    *points = nullptr;
    *counts = nullptr;
    *runs = 0;
    // The buffers are already emptied here, so even a call refused for want of a window ends the
    // life of earlier results.
    return g_window.set;
}

}  // namespace

void Qzclip_Start(double xmin, double ymin, double xmax, double ymax, int, int screenHeight, double scale,
                  double originX, double originY, int)
{
    g_window = Window{xmin, ymin, xmax, ymax, scale, originX, originY, screenHeight, true};
}

void Qzclip_End()
{
    g_window.set = false;
    g_points.clear();
    g_counts.clear();
}

bool Qzclip_ClipPoint(double x, double y, POINT* pixel)
{
    if (!g_window.set || !pixel || !Inside(x, y)) return false;
    *pixel = ToPixel(x, y);
    return true;
}

bool Qzclip_ClipPolyline(const double* x, const double* y, int count, double exmin, double eymin, double exmax,
                         double eymax, POINT** points, int** runCounts, int* runs)
{
    if (!Outputs(points, runCounts, runs) || !x || !y || count < 2) return false;
    if (BoxOutside(exmin, eymin, exmax, eymax)) return false;
    // A box inside the window skips clipping altogether, so the extent must really cover the
    // points; one given too small lets outside points through.
    ClipLine(x, y, count, BoxInside(exmin, eymin, exmax, eymax));
    return Finish(points, runCounts, runs);
}

bool Qzclip_ClipPolyPolyline(const double* x, const double* y, const int* partSizes, int parts, double exmin,
                             double eymin, double exmax, double eymax, POINT** points, int** runCounts,
                             int* runs)
{
    if (!Outputs(points, runCounts, runs) || !x || !y || !partSizes || parts <= 0) return false;
    if (BoxOutside(exmin, eymin, exmax, eymax)) return false;
    const bool inside = BoxInside(exmin, eymin, exmax, eymax);
    int offset = 0;
    for (int p = 0; p < parts; ++p) {
        // A negative size ends the walk, since later offsets would be meaningless; runs gathered
        // so far are still returned. Runs carry no part number: one part may give several or none.
        if (partSizes[p] < 0) break;
        ClipLine(x + offset, y + offset, partSizes[p], inside);
        offset += partSizes[p];
    }
    return Finish(points, runCounts, runs);
}

bool Qzclip_ClipPolygon(const double* x, const double* y, const int* partSizes, int parts, double exmin,
                        double eymin, double exmax, double eymax, POINT** points, int** ringCounts, int* rings)
{
    if (!Outputs(points, ringCounts, rings) || !x || !y || !partSizes || parts <= 0) return false;
    if (BoxOutside(exmin, eymin, exmax, eymax)) return false;
    const bool inside = BoxInside(exmin, eymin, exmax, eymax);
    int offset = 0;
    for (int p = 0; p < parts; ++p) {
        if (partSizes[p] < 0) break;
        ClipRing(x + offset, y + offset, partSizes[p], inside);
        offset += partSizes[p];
    }
    return Finish(points, ringCounts, rings);
}
