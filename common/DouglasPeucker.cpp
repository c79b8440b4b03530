#include "DouglasPeucker.h"

#include <cmath>
#include <new>
#include <vector>

namespace vortana {

namespace {

struct XY {
    double x;
    double y;
};

}  // namespace

int SemplificaDouglasPeucker(double* x, double* y, int n, double tolerance)
{
    return SemplificaDouglasPeucker(x, y, nullptr, nullptr, n, tolerance);
}

int SemplificaDouglasPeucker(double* x, double* y, double* z, double* m, int n, double tolerance)
{
    if (n < 2 || x == nullptr || y == nullptr) return n;

    std::vector<XY> pts;
    std::vector<int> kept;
    std::vector<int> stack;
    try {
        pts.resize(static_cast<size_t>(n));
        kept.reserve(static_cast<size_t>(n));
        stack.reserve(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return n;
    }
    for (int k = 0; k < n; ++k) pts[k] = {x[k], y[k]};

    const double tol2 = tolerance * tolerance;
    bool startPending = true;
    int i = 0;
    stack.push_back(n - 1);

    while (!stack.empty()) {
        const int j = stack.back();
        int split = -1;
        double dist2 = -1.0;
        if (j > i + 1) {
            const XY a = pts[i];
            const XY b = pts[j];
            const double dx = b.x - a.x;
            const double dy = a.y - b.y;
            const double c = a.x * b.y - b.x * a.y;
            double best = -1.0;
            for (int k = i + 1; k < j; ++k) {
                const double v = std::fabs(dx * pts[k].y + dy * pts[k].x + c);
                if (v > best) {
                    best = v;
                    split = k;
                }
            }
            // With coincident chord ends this is 0 / 0: not a number, which
            // never exceeds the tolerance, so the chord is kept bare.
            // A point that is not a number never wins the split (and never
            // pushes an index that does not exist).
            if (split >= 0) dist2 = best * best / (dx * dx + dy * dy);
        }
        if (dist2 > tol2) {
            stack.push_back(split);
            continue;
        }
        if (startPending) {
            startPending = false;
            kept.push_back(i);
        }
        kept.push_back(j);
        i = j;
        stack.pop_back();
    }

    const int count = static_cast<int>(kept.size());
    if (count < n) {
        for (int k = 0; k < count; ++k) {
            x[k] = pts[kept[k]].x;
            y[k] = pts[kept[k]].y;
            // Kept indexes only grow, so each value moves forward over one
            // already read.
            if (z) z[k] = z[kept[k]];
            if (m) m[k] = m[kept[k]];
        }
    }
    return count;
}

}  // namespace vortana
