// Heights of a model on a regular grid by scanning its triangles into the
// cells: the cost follows cells plus triangles, where a point search per
// cell grows with the triangles each search looks through.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "TinCalculator.h"
#include "TinMesh.h"

void CTinCalculator::SampleHeights(CTinMesh& mesh, MeshType type, double xmin, double ymin, double cellSize,
                                   int rows, int columns, float* out)
{
    if (rows <= 0 || columns <= 0 || !out) return;
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // NaN marks a cell no triangle has claimed yet.
    const float unset = std::numeric_limits<float>::quiet_NaN();
    std::fill(out, out + cells, unset);
    const int64_t total = static_cast<int64_t>(cells);
    int64_t advanced = 0;
    auto advanceTo = [&](int64_t position) {
        while (advanced < position) {
            const int64_t step = std::min<int64_t>(position - advanced, 1 << 30);
            mesh.AdvanceNotify(static_cast<int>(step));
            advanced += step;
        }
    };

    std::vector<std::pair<unsigned, unsigned>> elements;  // (row, column)
    mesh.ForEachElement([&](unsigned c, unsigned r) { elements.emplace_back(r, c); });
    std::sort(elements.begin(), elements.end());
    const double gxmax = xmin + columns * cellSize, gymax = ymin + rows * cellSize;
    CTinSearch& search = mesh.GetSearch();
    // A centre within this fraction of the doubled area of an edge counts
    // as on it: the rounding of the edge tests, not a tolerance of the model.
    constexpr double kEdge = 1e-9;
    constexpr double kCellEps = 1e-9;

    for (size_t n = 0; n < elements.size(); ++n) {
        const unsigned row = elements[n].first, column = elements[n].second;
        double exmin, eymin, ezmin, exmax, eymax, ezmax;
        const bool meets = mesh.TinGetExtentElement(column, row, &exmin, &eymin, &ezmin, &exmax, &eymax, &ezmax) &&
                           !(exmax < xmin || exmin > gxmax || eymax < ymin || eymin > gymax);
        const CPoint3DArray* points = nullptr;
        const CTriangleArray* triangles = nullptr;
        if (meets && search.ElementMesh(type, column, row, &points, &triangles)) {
            const CPoint3D* pts = points->vec().data();
            for (const CTriangle& t : triangles->vec()) {
                const CPoint3D& P0 = pts[t.i0];
                const CPoint3D& P1 = pts[t.i1];
                const CPoint3D& P2 = pts[t.i2];
                const double lox = std::min({P0.x, P1.x, P2.x}), hix = std::max({P0.x, P1.x, P2.x});
                const double loy = std::min({P0.y, P1.y, P2.y}), hiy = std::max({P0.y, P1.y, P2.y});
                // Columns and rows whose centres fall inside the triangle's box.
                const double k0 = std::ceil((lox - xmin) / cellSize - 0.5 - kCellEps);
                const double k1 = std::floor((hix - xmin) / cellSize - 0.5 + kCellEps);
                const double j0 = std::ceil((loy - ymin) / cellSize - 0.5 - kCellEps);
                const double j1 = std::floor((hiy - ymin) / cellSize - 0.5 + kCellEps);
                if (!(k1 >= 0.0 && j1 >= 0.0 && k0 <= columns - 1.0 && j0 <= rows - 1.0 && k0 <= k1 && j0 <= j1))
                    continue;
                const double dx1 = P1.x - P0.x, dy1 = P1.y - P0.y, dz1 = P1.z - P0.z;
                const double dx2 = P2.x - P0.x, dy2 = P2.y - P0.y, dz2 = P2.z - P0.z;
                const double r = dx1 * dy2 - dx2 * dy1;
                // A flat triangle holds no centre of its own: its neighbours
                // or the search answer there.
                if (r == 0.0 || !std::isfinite(r)) continue;
                const double sign = r > 0 ? 1.0 : -1.0;
                const double limit = -kEdge * std::fabs(r);
                // The plane of the triangle, as CTriangle3D::Evaluate has it.
                const double a = dx2 * dz1 - dx1 * dz2, b = dy1 * dz2 - dy2 * dz1;
                const int kFirst = static_cast<int>(std::max(k0, 0.0));
                const int kLast = static_cast<int>(std::min(k1, columns - 1.0));
                const int jFirst = static_cast<int>(std::max(j0, 0.0));
                const int jLast = static_cast<int>(std::min(j1, rows - 1.0));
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
        advanceTo(total * static_cast<int64_t>(n + 1) / static_cast<int64_t>(elements.size()));
    }

    // What no triangle held: the search with its retries around the point.
    for (int j = 0; j < rows; ++j) {
        const double y = ymin + (j + 0.5) * cellSize;
        float* line = out + static_cast<size_t>(j) * static_cast<size_t>(columns);
        for (int k = 0; k < columns; ++k) {
            if (!std::isnan(line[k])) continue;
            double z = 0.0;
            if (!mesh.TinEvaluate(type, xmin + (k + 0.5) * cellSize, y, &z)) z = 0.0;
            line[k] = static_cast<float>(z);
        }
    }
    advanceTo(total);
}
