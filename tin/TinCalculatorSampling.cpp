// Heights of a model on a regular grid by scanning its triangles into the
// cells: the cost follows cells plus triangles, where a point search per
// cell grows with the triangles each search looks through.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "TinCalculator.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "Triangle3D.h"

namespace {

// One element's share of the grid: the cells whose centres fall in its
// nominal square (the square a point search looks in first), so that no two
// elements write the same cell and elements can be scanned side by side.
struct ElementScan {
    std::vector<CPoint3D> points;
    std::vector<CTriangle> triangles;
    int kFirst = 0, kEnd = 0, jFirst = 0, jEnd = 0;  // half-open cell ranges
};

// A centre within this fraction of the doubled area of an edge counts as on
// it: the rounding of the edge tests, not a tolerance of the model.
constexpr double kEdge = 1e-9;
// Widens the box of centres a triangle may hold (the box is computed with
// the inverse of the cell size); the edge tests decide.
constexpr double kCellEps = 1e-7;

void ScanElement(const ElementScan& e, double xmin, double ymin, double cellSize, int columns, float* out)
{
    const double inverse = 1.0 / cellSize;
    const CPoint3D* pts = e.points.data();
    const CTriangle* tris = e.triangles.data();
    const size_t count = e.triangles.size();
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < count; ++i) {
        // The triangles run by x, the points by rows: fetch the vertices of
        // a triangle a few ahead while this one is done.
        if (i + kAhead < count) {
            const CTriangle& a = tris[i + kAhead];
            __builtin_prefetch(&pts[a.i0]);
            __builtin_prefetch(&pts[a.i1]);
            __builtin_prefetch(&pts[a.i2]);
        }
        const CTriangle& t = tris[i];
        const CPoint3D& P0 = pts[t.i0];
        const CPoint3D& P1 = pts[t.i1];
        const CPoint3D& P2 = pts[t.i2];
        const double lox = std::min({P0.x, P1.x, P2.x}), hix = std::max({P0.x, P1.x, P2.x});
        const double loy = std::min({P0.y, P1.y, P2.y}), hiy = std::max({P0.y, P1.y, P2.y});
        // Columns and rows whose centres fall inside the triangle's box,
        // within the element's share.
        const double k0 = std::max(std::ceil((lox - xmin) * inverse - 0.5 - kCellEps), static_cast<double>(e.kFirst));
        const double k1 = std::min(std::floor((hix - xmin) * inverse - 0.5 + kCellEps), e.kEnd - 1.0);
        const double j0 = std::max(std::ceil((loy - ymin) * inverse - 0.5 - kCellEps), static_cast<double>(e.jFirst));
        const double j1 = std::min(std::floor((hiy - ymin) * inverse - 0.5 + kCellEps), e.jEnd - 1.0);
        if (!(k0 <= k1 && j0 <= j1)) continue;
        const double dx1 = P1.x - P0.x, dy1 = P1.y - P0.y, dz1 = P1.z - P0.z;
        const double dx2 = P2.x - P0.x, dy2 = P2.y - P0.y, dz2 = P2.z - P0.z;
        const double r = dx1 * dy2 - dx2 * dy1;
        // A flat triangle holds no centre of its own: its neighbours or the
        // search answer there.
        if (r == 0.0 || !std::isfinite(r)) continue;
        const double sign = r > 0 ? 1.0 : -1.0;
        const double limit = -kEdge * std::fabs(r);
        // The plane of the triangle, as CTriangle3D::Evaluate has it.
        const double a = dx2 * dz1 - dx1 * dz2, b = dy1 * dz2 - dy2 * dz1;
        const int kFirst = static_cast<int>(k0), kLast = static_cast<int>(k1);
        const int jFirst = static_cast<int>(j0), jLast = static_cast<int>(j1);
        for (int j = jFirst; j <= jLast; ++j) {
            const double y = ymin + (j + 0.5) * cellSize;
            float* line = out + static_cast<size_t>(j) * static_cast<size_t>(columns);
            for (int k = kFirst; k <= kLast; ++k) {
                if (!std::isnan(line[k])) continue;
                const double x = xmin + (k + 0.5) * cellSize;
                const double w2 = sign * (dx1 * (y - P0.y) - dy1 * (x - P0.x));
                const double w1 = sign * (dy2 * (x - P0.x) - dx2 * (y - P0.y));
                const double w0 = sign * ((P2.x - P1.x) * (y - P1.y) - (P2.y - P1.y) * (x - P1.x));
                if (w0 < limit || w1 < limit || w2 < limit) continue;
                line[k] = static_cast<float>(P0.z - ((y - P0.y) * a + (x - P0.x) * b) / r);
            }
        }
    }
}

// The first cell whose centre lies at or beyond v, clamped to [0, cells].
int FirstCentreFrom(double v, double origin, double cellSize, int cells)
{
    const double k = std::ceil((v - origin) / cellSize - 0.5);
    if (!(k > 0.0)) return 0;
    return k >= cells ? cells : static_cast<int>(k);
}

// Distance in plan from (x, y) to the triangle: 0 inside.
double DistanceToTriangle(const CTriangle3D& t, double x, double y)
{
    const double px[3] = {t.P0.x, t.P1.x, t.P2.x}, py[3] = {t.P0.y, t.P1.y, t.P2.y};
    const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    bool inside = area != 0.0;
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const int n = (i + 1) % 3;
        const double ex = px[n] - px[i], ey = py[n] - py[i];
        const double side = ex * (y - py[i]) - ey * (x - px[i]);
        if (area != 0.0 && side * area < 0.0) inside = false;
        const double len2 = ex * ex + ey * ey;
        const double u = len2 > 0.0 ? std::clamp(((x - px[i]) * ex + (y - py[i]) * ey) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x - (px[i] + u * ex), y - (py[i] + u * ey)));
    }
    return inside ? 0.0 : best;
}

}  // namespace

void CTinCalculator::SampleHeights(CTinMesh& mesh, MeshType type, double xmin, double ymin, double cellSize,
                                   int rows, int columns, float* out)
{
    if (rows <= 0 || columns <= 0 || !out) return;
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // NaN marks a cell no triangle has claimed yet.
    std::fill(out, out + cells, std::numeric_limits<float>::quiet_NaN());
    const int64_t total = static_cast<int64_t>(cells);
    int64_t advanced = 0;
    auto advanceTo = [&](int64_t position) {
        while (advanced < position) {
            const int64_t step = std::min<int64_t>(position - advanced, 1 << 30);
            mesh.AdvanceNotify(static_cast<int>(step));
            advanced += step;
        }
    };

    double mxmin = 0, mymin = 0, mzmin = 0, mxmax = 0, mymax = 0, mzmax = 0;
    unsigned elementsX = 0, elementsY = 0;
    std::vector<std::pair<unsigned, unsigned>> elements;  // (row, column)
    if (mesh.TinGetBounds(&mxmin, &mymin, &mzmin, &mxmax, &mymax, &mzmax) &&
        mesh.TinGetNumberElements(&elementsX, &elementsY) && elementsX && elementsY)
        mesh.ForEachElement([&](unsigned c, unsigned r) { elements.emplace_back(r, c); });
    std::sort(elements.begin(), elements.end());
    // The element squares as the point search lays them.
    CTinSearch& search = mesh.GetSearch();
    const double width = search.GetElementWidth();
    const double height = search.GetElementHeight();

    // Elements are read one after the other through the model's cache (which
    // is not shared between threads) and copied out; a batch is scanned side
    // by side while the next one is read.
    const unsigned hardware = std::thread::hardware_concurrency();
    const size_t batch = std::clamp<size_t>(hardware, 1, 4);
    std::vector<ElementScan> scans[2] = {std::vector<ElementScan>(batch), std::vector<ElementScan>(batch)};
    std::vector<std::thread> workers;
    auto finish = [&] {
        for (std::thread& w : workers)
            if (w.joinable()) w.join();
        workers.clear();
    };
    // No thread outlives the arrays it scans, also when a copy fails.
    struct Joiner {
        decltype(finish)& f;
        ~Joiner() { f(); }
    } joiner{finish};
    size_t n = 0;
    for (int side = 0; n < elements.size(); side ^= 1) {
        size_t filled = 0;
        for (; n < elements.size() && filled < batch; ++n) {
            const unsigned row = elements[n].first, column = elements[n].second;
            ElementScan& e = scans[side][filled];
            e.kFirst = FirstCentreFrom(mxmin + column * width, xmin, cellSize, columns);
            e.kEnd = FirstCentreFrom(mxmin + (column + 1) * width, xmin, cellSize, columns);
            e.jFirst = FirstCentreFrom(mymin + row * height, ymin, cellSize, rows);
            e.jEnd = FirstCentreFrom(mymin + (row + 1) * height, ymin, cellSize, rows);
            // A centre on the model's upper or right edge lies in no element
            // square (the ranges are half-open): it is left to the search.
            const CPoint3DArray* points = nullptr;
            const CTriangleArray* triangles = nullptr;
            if (e.kFirst >= e.kEnd || e.jFirst >= e.jEnd ||
                !search.ElementMesh(type, column, row, &points, &triangles))
                continue;
            e.points.assign(points->vec().begin(), points->vec().end());
            e.triangles.assign(triangles->vec().begin(), triangles->vec().end());
            ++filled;
        }
        // The other batch's scans end before this one's start, so at most
        // one batch of threads runs.
        finish();
        for (size_t i = 0; i < filled; ++i) {
            auto scan = [&, side, i] { ScanElement(scans[side][i], xmin, ymin, cellSize, columns, out); };
            try {
                workers.emplace_back(scan);
            } catch (const std::system_error&) {
                scan();  // no thread to be had: this one scans it
            }
        }
        advanceTo(total * static_cast<int64_t>(n) / static_cast<int64_t>(elements.size()));
    }
    finish();

    // What no triangle held: the search with its retries around the point,
    // taken only when the triangle it finds lies within the model's
    // tolerance of the centre (a rounding gap on a side). The retries reach
    // 150 tolerances away: at a coarse tolerance they would lend the plane
    // of a triangle metres away to cells of an erased area or off the
    // outline, which must stay without height.
    const double reach = mesh.GetTolerance();
    for (int j = 0; j < rows; ++j) {
        const double y = ymin + (j + 0.5) * cellSize;
        float* line = out + static_cast<size_t>(j) * static_cast<size_t>(columns);
        for (int k = 0; k < columns; ++k) {
            if (!std::isnan(line[k])) continue;
            const double x = xmin + (k + 0.5) * cellSize;
            double z = 0.0;
            CTriangle3D t;
            double ax = x, ay = y;
            if (search.Search(type, x, y, t, &ax, &ay) && DistanceToTriangle(t, x, y) <= reach) z = t.Evaluate(ax, ay);
            line[k] = static_cast<float>(z);
        }
    }
    advanceTo(total);
}
