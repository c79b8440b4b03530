#include "TinLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <new>
#include <vector>

#include "GeometryPredicates.h"

namespace {

struct LineEnd {
    double x, y;
    int isStart;
    int line;
};

struct EndIndex {
    size_t start, end;
};

// Appends the vertices of (X, Y) from..to (reversed when from > to) to line,
// leaving out the first one when it equals line's last vertex exactly.
void appendPart(std::vector<double>& outX, std::vector<double>& outY, const std::vector<double>& X,
                const std::vector<double>& Y, bool reversed)
{
    const size_t n = X.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = reversed ? n - 1 - k : k;
        if (k == 0 && !outX.empty() && outX.back() == X[i] && outY.back() == Y[i]) continue;
        outX.push_back(X[i]);
        outY.push_back(Y[i]);
    }
}

bool meet(const LineEnd& a, const LineEnd& b) { return PointsCoincide(a.x, a.y, b.x, b.y) != 0; }

}  // namespace

int JoinTinLines(CTinLineArray& lines)
{
    auto& all = lines.vec();
    if (all.empty()) return 1;
    std::vector<LineEnd> ends;
    std::vector<EndIndex> index;
    try {
        ends.reserve(2 * all.size());
        index.assign(all.size(), EndIndex{0, 0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& X = all[i].m_X.vec();
        const auto& Y = all[i].m_Y.vec();
        if (X.size() < 2 || Y.size() != X.size()) continue;
        ends.push_back({X.front(), Y.front(), 1, static_cast<int>(i)});
        ends.push_back({X.back(), Y.back(), 0, static_cast<int>(i)});
    }
    // Equal ends keep their order of lines, so the outcome does not depend on
    // the sort's whims.
    std::stable_sort(ends.begin(), ends.end(),
                     [](const LineEnd& a, const LineEnd& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // The ends that meet found through square cells at least as large as
    // the tolerance (neighbours in the 3 x 3 cells around): ends a hair
    // apart in x can lie far apart in the sorted order, with the ends of a
    // whole element side between them. An end meeting exactly one other is
    // paired with it; the pairs then lie side by side in the order, the
    // first where the sorted order first reaches either.
    const size_t count = ends.size();
    std::vector<size_t> partner(count, SIZE_MAX);
    {
        double largest = 0;
        for (const LineEnd& e : ends)
            if (std::isfinite(e.x) && std::isfinite(e.y)) largest = std::max({largest, std::fabs(e.x), std::fabs(e.y)});
        const double cell = std::max(GetIntersectionTolerance(), 1e-12 * (largest + 1.0));
        using Key = std::pair<int64_t, int64_t>;
        // Ends that are not numbers meet nothing: one cell of their own.
        auto key = [cell](const LineEnd& e) {
            if (!std::isfinite(e.x) || !std::isfinite(e.y)) return Key(INT64_MIN, INT64_MIN);
            return Key(static_cast<int64_t>(std::floor(e.x / cell)), static_cast<int64_t>(std::floor(e.y / cell)));
        };
        // The ends by cell: a cell's ends lie together.
        std::vector<std::pair<Key, size_t>> byCell;
        try {
            byCell.reserve(count);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        for (size_t k = 0; k < count; ++k) byCell.emplace_back(key(ends[k]), k);
        std::sort(byCell.begin(), byCell.end());
        for (size_t k = 0; k < count; ++k) {
            const Key c = key(ends[k]);
            size_t found = SIZE_MAX, meets = 0;
            // The three cells of a column lie together in the order.
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const Key from(c.first + dx, c.second - 1), to(c.first + dx, c.second + 1);
                auto it = std::lower_bound(byCell.begin(), byCell.end(), std::make_pair(from, size_t{0}));
                for (; it != byCell.end() && it->first <= to; ++it)
                    if (it->second != k && meet(ends[k], ends[it->second])) found = it->second, ++meets;
            }
            if (meets == 1) partner[k] = found;
        }
    }
    {
        std::vector<LineEnd> ordered;
        std::vector<size_t> at(count, SIZE_MAX);
        ordered.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            if (at[k] != SIZE_MAX) continue;
            at[k] = ordered.size();
            ordered.push_back(ends[k]);
            const size_t o = partner[k];
            if (o != SIZE_MAX && partner[o] == k && at[o] == SIZE_MAX) {
                at[o] = ordered.size();
                ordered.push_back(ends[o]);
            }
        }
        std::vector<size_t> paired(count, SIZE_MAX);
        for (size_t k = 0; k < count; ++k)
            if (partner[k] != SIZE_MAX) paired[at[k]] = at[partner[k]];
        ends.swap(ordered);
        partner.swap(paired);
    }
    for (size_t k = 0; k < ends.size(); ++k) {
        EndIndex& e = index[static_cast<size_t>(ends[k].line)];
        if (ends[k].isStart) e.start = k;
        else e.end = k;
    }

    size_t p = 0;
    while (count > 0 && p + 1 < count) {
        const size_t q = p + 1;
        // Exactly two ends lie together: where three or more meet, nothing
        // is joined.
        const bool join = partner[p] == q && partner[q] == p;
        if (!join) {
            ++p;
            continue;
        }
        const int d = ends[p].line, c = ends[q].line;
        CTinLine& ld = all[static_cast<size_t>(d)];
        CTinLine& lc = all[static_cast<size_t>(c)];
        if (c == d || ld.m_Height != lc.m_Height) {
            ++p;
            continue;
        }
        const bool pStart = ends[p].isStart != 0, qStart = ends[q].isStart != 0;
        // The joined vertices are built in place on whichever line comes
        // first in them (a line grown piece by piece is not copied at every
        // join), then d takes them.
        auto& dX = ld.m_X.vec();
        auto& dY = ld.m_Y.vec();
        auto& cX = lc.m_X.vec();
        auto& cY = lc.m_Y.vec();
        if (pStart) {
            // c (reversed when its start meets), then d.
            if (qStart) {
                std::reverse(cX.begin(), cX.end());
                std::reverse(cY.begin(), cY.end());
            }
            appendPart(cX, cY, dX, dY, false);
            dX.swap(cX);
            dY.swap(cY);
        } else {
            appendPart(dX, dY, cX, cY, !qStart);
        }
        lc.m_X.RemoveAll();
        lc.m_Y.RemoveAll();
        // c's other end now ends d.
        const EndIndex ec = index[static_cast<size_t>(c)];
        const size_t g = ec.start != q ? ec.start : ec.end;
        if (g > q) {
            ends[g].line = d;
            ends[g].isStart = pStart ? 1 : 0;
            if (pStart) index[static_cast<size_t>(d)].start = g;
            else index[static_cast<size_t>(d)].end = g;
        }
        p += 2;
    }
    all.erase(std::remove_if(all.begin(), all.end(), [](const CTinLine& l) { return l.m_X.GetSize() < 2; }),
              all.end());
    return 1;
}
