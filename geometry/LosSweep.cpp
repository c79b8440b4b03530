#include "LosSweep.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qzlos {

namespace {

// The angle constants are the ones the visibility maps have always been made
// with (not the exact multiples of pi): azimuth ties between sectors depend on
// them.
constexpr double kHalfPi = 1.570796327;
constexpr double kPi = 3.141592654;
constexpr double kTwoPi = 6.283185308;
constexpr double kCodeScale = 57.325;

// Azimuth bins of the outward sweep per square root of a sector's cells.
constexpr double kBinsPerRootCell = 1.0;

struct Sector {
    bool majorRows;
    int rowSign;
    int colSign;
    double lo;
    double hi;
    int quadrant;
};

constexpr Sector kSectors[16] = {
    {false, +1, +1, 0.0, 0.5, 1}, {false, +1, +1, 0.5, 1.0, 1}, {true, +1, +1, 0.5, 1.0, 1},
    {true, +1, +1, 0.0, 0.5, 1},  {true, +1, -1, 0.0, 0.5, 2},  {true, +1, -1, 0.5, 1.0, 2},
    {false, +1, -1, 0.5, 1.0, 2}, {false, +1, -1, 0.0, 0.5, 2}, {false, -1, -1, 0.0, 0.5, 3},
    {false, -1, -1, 0.5, 1.0, 3}, {true, -1, -1, 0.5, 1.0, 3},  {true, -1, -1, 0.0, 0.5, 3},
    {true, -1, +1, 0.0, 0.5, 4},  {true, -1, +1, 0.5, 1.0, 4},  {false, -1, +1, 0.5, 1.0, 4},
    {false, -1, +1, 0.0, 0.5, 4},
};

struct Context {
    const ElevationGrid* g;
    int orow;
    int ocol;
    long long zObs;
    double cell;
    // The output grid, where the sweeps mark the cells they hide.
    uint8_t* marks = nullptr;
    // Threads each sector may use for the angles of its cells.
    unsigned helpers = 1;

    int32_t Height(long long row, long long col) const
    {
        row = std::clamp<long long>(row, 0, g->rows - 1);
        col = std::clamp<long long>(col, 0, g->columns - 1);
        return g->heights[row * g->columns + col];
    }
    // Elevation angle of the cell at column offset c, row offset r (north +).
    double Elevation(int c, int r) const { return std::atan(Slope(c, r)); }
    // The tangent of that angle, as the angle is computed from it.
    double Slope(int c, int r) const
    {
        const long long dz = static_cast<long long>(Height(static_cast<long long>(orow) - r,
                                                           static_cast<long long>(ocol) + c)) - zObs;
        const double dist = std::sqrt(static_cast<double>(r) * r + static_cast<double>(c) * c) * cell;
        return static_cast<double>(dz) / dist;
    }
};

// The azimuth in `quadrant` of a direction whose angle from the east-west
// axis is `a`.
double InQuadrant(double a, int quadrant)
{
    switch (quadrant) {
    case 1: return a;
    case 2: return kPi - a;
    case 3: return a + kPi;
    default: return kTwoPi - a;
    }
}

double Azimuth(int c, int r, int quadrant)
{
    const double a = c != 0 ? std::atan(static_cast<double>(std::abs(r)) / std::abs(c)) : kHalfPi;
    return InQuadrant(a, quadrant);
}

// Large working lists are mapped on their own, in whole 2 MiB pages where the
// system allows them: a large sector's lists run to hundreds of MiB, and
// faulting them in 4 KiB pages on several threads at once spends more time
// in the kernel (and on its locks) than the sweep spends on the cells.
void* MapLarge(size_t bytes)
{
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t length = (bytes + kHuge - 1) / kHuge * kHuge + kHuge;
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    // Trim the mapping to a 2 MiB boundary at both ends.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(at);
    const uintptr_t start = (raw + kHuge - 1) / kHuge * kHuge;
    const size_t used = (bytes + kHuge - 1) / kHuge * kHuge;
    if (start > raw) ::munmap(at, start - raw);
    if (raw + length > start + used) ::munmap(reinterpret_cast<void*>(start + used), raw + length - start - used);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(start), used, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

void UnmapLarge(void* at, size_t bytes)
{
    constexpr size_t kHuge = size_t{2} << 20;
    ::munmap(at, (bytes + kHuge - 1) / kHuge * kHuge);
}

constexpr size_t kMapFrom = size_t{4} << 20;

// An allocator that leaves new elements uninitialised: the lists of a large
// sector are written in parts on helper threads, which then also take the
// first touch of their pages instead of one thread clearing them all.
template <typename T>
struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) >= kMapFrom) return static_cast<T*>(MapLarge(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* at, size_t n)
    {
        if (n * sizeof(T) >= kMapFrom) UnmapLarge(at, n * sizeof(T));
        else std::allocator<T>::deallocate(at, n);
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(at)) U;
        else
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

struct Cells {
    std::vector<double, Uninitialised<double>> az, el;
    std::vector<int, Uninitialised<int>> c, r;
    // Listed by their rings only (`lazy`): a cell's slope and angles are
    // computed where the sweep needs them (see RingCache), and the list
    // keeps no offsets either: ring n's cells, of minor offsets ringTop[n]
    // down to ringBottom[n], start at ringStart[n] (SIZE_MAX: the ring has
    // none), rings from the outermost one in; `count` cells in all.
    bool lazy = false;
    size_t count = 0;
    std::vector<size_t> ringStart;
    std::vector<int> ringTop, ringBottom;
    size_t size() const { return lazy ? count : az.size(); }
    void clear()
    {
        az.clear();
        el.clear();
        c.clear();
        r.clear();
        count = 0;
        ringStart.clear();
        ringTop.clear();
        ringBottom.clear();
    }
};

// Runs work(part) for part 0 .. parts-1, on helper threads and the calling
// thread; a part whose thread cannot be started is done here.
template <typename Work>
void ShareOut(size_t parts, Work work)
{
    std::vector<std::thread> pool;
    size_t p = 1;
    for (; p < parts; ++p) {
        try {
            pool.emplace_back(work, p);
        } catch (...) {
            break;
        }
    }
    work(size_t{0});
    for (; p < parts; ++p) work(p);
    for (auto& t : pool) t.join();
}

// The slopes of ring n's cells with minor offsets top down to bottom, into
// slopes[0 ..]. The ring runs along one row or one column of the grid; the
// slopes are the very values Context::Slope gives.
void RingSlopes(const Context& ctx, const Sector& s, int n, int top, int bottom, double* slopes)
{
    const int count = top - bottom + 1;
    if (count <= 0) return;
    const long long rows = ctx.g->rows, cols = ctx.g->columns;
    // The ring's own row or column, clamped as Context::Height clamps it,
    // and the grid step from one minor offset to the next.
    long long fixed, base, step, last;
    if (s.majorRows) {
        fixed = std::clamp<long long>(static_cast<long long>(ctx.orow) - s.rowSign * n, 0, rows - 1) * cols;
        base = ctx.ocol, step = s.colSign, last = cols - 1;
    } else {
        fixed = std::clamp<long long>(static_cast<long long>(ctx.ocol) + s.colSign * n, 0, cols - 1);
        base = ctx.orow, step = -s.rowSign, last = rows - 1;
    }
    const long long stride = s.majorRows ? 1 : cols;
    const int32_t* const heights = ctx.g->heights;
    const long long zObs = ctx.zObs;
    const double cell = ctx.cell;
    const double nn = static_cast<double>(n) * n;
    auto rise = [&](int i) {
        const long long v = std::clamp<long long>(base + step * i, 0, last);
        return static_cast<double>(static_cast<long long>(heights[fixed + v * stride]) - zObs);
    };
    int j = 0;
#if defined(__SSE2__)
    // Two cells a step: the square root and the division are the cost, and
    // their packed forms round exactly as the scalar ones.
    const __m128d ring2 = _mm_set1_pd(nn), size = _mm_set1_pd(cell);
    for (; j + 1 < count; j += 2) {
        const int i = top - j;
        const __m128d minor = _mm_set_pd(static_cast<double>(i - 1), static_cast<double>(i));
        const __m128d dz = _mm_set_pd(rise(i - 1), rise(i));
        const __m128d dist = _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(minor, minor), ring2)), size);
        _mm_storeu_pd(slopes + j, _mm_div_pd(dz, dist));
    }
#endif
    for (; j < count; ++j) {
        const int i = top - j;
        slopes[j] = rise(i) / (std::sqrt(static_cast<double>(i) * i + nn) * cell);
    }
}

void BuildSector(const Context& ctx, const Sector& s, double maxDistance, Cells& out, bool lazy)
{
    out.clear();
    out.lazy = lazy;
    const int rows = ctx.g->rows, cols = ctx.g->columns;
    const int north = ctx.orow, south = rows - 1 - ctx.orow;
    const int east = cols - 1 - ctx.ocol, west = ctx.ocol;
    const int rowRoom = s.rowSign > 0 ? north : south;
    const int colRoom = s.colSign > 0 ? east : west;
    int N = s.majorRows ? rowRoom : colRoom;
    const int M = s.majorRows ? colRoom : rowRoom;
    if (s.lo != 0.0) N = std::min(N, static_cast<int>(M / s.lo + 0.99));
    auto top = [&](int n) { return std::min(M, static_cast<int>(n * s.hi)); };
    auto bottom = [&](int n) { return static_cast<int>(s.lo * n + 0.9); };
    // The angles are most of the cost of listing: a large sector shares them
    // out among its helper threads.
    constexpr size_t kShareFrom = size_t{1} << 16;
    if (lazy) {
        // Each ring's cells in reach: the distance grows with the minor
        // offset, so they run from its smallest one up to the last within
        // maxDistance.
        const bool all = N >= 1 && std::sqrt(static_cast<double>(N) * N + static_cast<double>(M) * M) * ctx.cell <= maxDistance;
        const size_t rings = static_cast<size_t>(std::max(N, 0));
        out.ringStart.assign(rings + 1, SIZE_MAX);
        out.ringTop.assign(rings + 1, -1);
        out.ringBottom.assign(rings + 1, 0);
        size_t K = 0;
        for (int n = N; n >= 1; --n) {
            const int lo = bottom(n);
            int hi = top(n);
            auto far = [&](int i) {
                return std::sqrt(static_cast<double>(n) * n + static_cast<double>(i) * i) * ctx.cell > maxDistance;
            };
            if (!all && hi >= lo && far(hi)) {
                if (far(lo)) {
                    hi = lo - 1;
                } else {
                    int near = lo;  // near is in reach, hi is not
                    while (hi - near > 1) {
                        const int mid = near + (hi - near) / 2;
                        (far(mid) ? hi : near) = mid;
                    }
                    hi = near;
                }
            }
            if (hi < lo) continue;
            out.ringStart[n] = K;
            out.ringTop[n] = hi;
            out.ringBottom[n] = lo;
            K += static_cast<size_t>(hi - lo + 1);
        }
        out.count = K;
        return;
    }
    // The distance grows with both offsets, and so does its rounded value:
    // when the farthest corner is in reach, every cell is, each ring's cells
    // are known in advance and the whole list can be made in parts.
    if (N >= 1 && std::sqrt(static_cast<double>(N) * N + static_cast<double>(M) * M) * ctx.cell <= maxDistance) {
        std::vector<size_t> first(static_cast<size_t>(N) + 2, 0);  // list index of ring n's first cell
        size_t K = 0;
        for (int n = N; n >= 1; --n) {
            first[n] = K;
            K += static_cast<size_t>(std::max(0, top(n) - bottom(n) + 1));
        }
        first[0] = K;
        out.c.resize(K);
        out.r.resize(K);
        out.az.resize(K);
        out.el.resize(K);
        // Rings n in [lo, hi], listed from hi down.
        auto rings = [&](int hi, int lo) {
            for (int n = hi; n >= lo; --n) {
                size_t k = first[n];
                for (int i = top(n); i >= bottom(n); --i, ++k) {
                    const int r = s.majorRows ? s.rowSign * n : s.rowSign * i;
                    const int c = s.majorRows ? s.colSign * i : s.colSign * n;
                    out.c[k] = c;
                    out.r[k] = r;
                    out.az[k] = Azimuth(c, r, s.quadrant);
                    out.el[k] = ctx.Elevation(c, r);
                }
            }
        };
        const size_t parts = std::max<size_t>(1, std::min<size_t>(ctx.helpers, K / kShareFrom));
        // Part p takes the rings whose first cells fall in its share of the list.
        std::vector<int> from(parts + 1, 0);
        from[0] = N;
        for (size_t p = 1, n = static_cast<size_t>(N); p < parts; ++p) {
            while (n >= 1 && first[n] < K * p / parts) --n;
            from[p] = static_cast<int>(n);
        }
        from[parts] = 0;
        ShareOut(parts, [&](size_t p) {
            if (from[p] > from[p + 1]) rings(from[p], from[p + 1] + 1);
        });
        return;
    }
    for (int n = N; n >= 1; --n) {
        for (int i = top(n); i >= bottom(n); --i) {
            const int r = s.majorRows ? s.rowSign * n : s.rowSign * i;
            const int c = s.majorRows ? s.colSign * i : s.colSign * n;
            if (std::sqrt(static_cast<double>(r) * r + static_cast<double>(c) * c) * ctx.cell > maxDistance) continue;
            out.c.push_back(c);
            out.r.push_back(r);
        }
    }
    const size_t K = out.c.size();
    out.az.resize(K);
    out.el.resize(K);
    const size_t parts = std::max<size_t>(1, std::min<size_t>(ctx.helpers, K / kShareFrom));
    ShareOut(parts, [&](size_t p) {
        for (size_t k = K * p / parts; k < K * (p + 1) / parts; ++k) {
            out.az[k] = Azimuth(out.c[k], out.r[k], s.quadrant);
            out.el[k] = ctx.Elevation(out.c[k], out.r[k]);
        }
    });
}

// What a cell Q needs to judge the cells listed before it. The elevation
// angles of the side cells are only needed once a listed cell is lower than
// Q and off Q's own azimuth, so they are computed on first use.
struct Judge {
    const Context& ctx;
    double B, v;
    int s1c, s1r, s2c, s2r;
    double C1, C2;
    mutable double D1 = 0.0, D2 = 0.0;
    mutable bool haveD = false;

    Judge(const Context& context, const Sector& s, const Cells& cells, size_t q) : ctx(context)
    {
        B = cells.az[q];
        v = cells.el[q];
        const int c = cells.c[q], r = cells.r[q];
        const int H = (s.rowSign - s.colSign) / 2;
        const int L = (s.rowSign + s.colSign) / 2;
        if (c != 0 && r != 0) {
            s1c = c - L, s1r = r - H;
            s2c = c + H, s2r = r - L;
        } else {
            s1c = c - H, s1r = r + L;
            s2c = c + L, s2r = r + H;
        }
        C1 = Azimuth(s1c, s1r, s.quadrant);
        C2 = Azimuth(s2c, s2r, s.quadrant);
    }

    bool Hides(const Cells& cells, size_t p) const { return Hides(cells.az[p], cells.el[p], cells.c[p], cells.r[p]); }

    // The test for a listed cell at azimuth A, elevation angle w and offsets
    // (pc, pr).
    bool Hides(double A, double w, int pc, int pr) const
    {
        if (!(v > w)) return false;
        if (A == B) return true;
        const bool before = A < B;
        const double C = before ? C2 : C1;
        const int sc = before ? s2c : s1c, sr = before ? s2r : s1r;
        if (!(std::fabs(B - A) < std::fabs(B - C))) return false;
        if (pc == sc && pr == sr) return false;
        if (!haveD) {
            D1 = ctx.Elevation(s1c, s1r);
            D2 = ctx.Elevation(s2c, s2r);
            haveD = true;
        }
        const double D = before ? D2 : D1;
        if (w < D) return true;
        return w < v + (A - B) / (C - B) * (D - v);
    }
};

// The grid cell a listed cell writes to. An observer on the southern or
// eastern edge lists cells one step beyond the grid; their writes are clamped
// onto the edge cells.
size_t GridIndex(const Context& ctx, int c, int r)
{
    const long long row = std::clamp<long long>(static_cast<long long>(ctx.orow) - r, 0, ctx.g->rows - 1);
    const long long col = std::clamp<long long>(static_cast<long long>(ctx.ocol) + c, 0, ctx.g->columns - 1);
    return static_cast<size_t>(row * ctx.g->columns + col);
}

// Neighbouring sectors may mark the same edge cell at once, with the same
// value.
void MarkHidden(const Context& ctx, int c, int r)
{
    std::atomic_ref<uint8_t>(ctx.marks[GridIndex(ctx, c, r)]).store(1, std::memory_order_relaxed);
}

// What one sector's sweep leaves to be written into the output grid once
// every sector has marked the cells it hides: the cells still listed at its
// end with their angle codes, in list order. Sectors are swept
// independently, so they can run on several threads while these are written
// on the calling thread.
struct SectorResult {
    std::vector<size_t> finishAt;
    std::vector<uint8_t> finishCode;
};

// The angle code of a seen cell of elevation angle `el`.
uint8_t AngleCode(double el) { return static_cast<uint8_t>(static_cast<int>(el * kCodeScale + 90.0)); }

// Whether each listed cell is still seen: a flag of no character type, so
// that setting one does not make the compiler read everything else again.
struct Seen {
    bool yes;
};
using SeenFlags = std::vector<Seen, Uninitialised<Seen>>;

void SweepList(const Context& ctx, const Sector& s, const Cells& cells, SeenFlags& alive)
{
    const size_t K = cells.size();
    alive.assign(K, Seen{true});
    for (size_t q = 1; q < K; ++q) {
        const Judge j(ctx, s, cells, q);
        for (size_t p = 0; p < q; ++p) {
            if (alive[p].yes && j.Hides(cells, p)) alive[p].yes = false;
        }
    }
}

// A sector's cells in azimuth order, with what the window search and the
// test read side by side: a search around one azimuth touches few cache
// lines. `key` is the cell's elevation angle while it is listed and still
// visible, and infinity before it is listed or once it is hidden.
struct RankedCell {
    double az;
    double key;
    int32_t c, r;
};

// Minimum key over azimuth ranks: a cell can only be hidden by a higher one
// whose side-cell window covers its azimuth. Each node covers sixteen of the
// level below, so a search touches few cache lines and the scans are short
// loops.
class MinTree {
public:
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    explicit MinTree(std::vector<RankedCell>& leaves) : m_leaves(leaves)
    {
        size_t count = (leaves.size() + kFan - 1) / kFan;
        for (;;) {
            m_levels.emplace_back(count, kInf);
            if (count <= 1) break;
            count = (count + kFan - 1) / kFan;
        }
    }
    void Set(size_t i, double value)
    {
        m_leaves[i].key = value;
        size_t node = i / kFan;
        {
            const size_t first = node * kFan, last = std::min(first + kFan, m_leaves.size());
            double m = kInf;
            for (size_t k = first; k < last; ++k) m = std::min(m, m_leaves[k].key);
            if (m == m_levels[0][node]) return;
            m_levels[0][node] = m;
        }
        for (size_t l = 1; l < m_levels.size(); ++l) {
            const std::vector<double>& below = m_levels[l - 1];
            const size_t up = node / kFan;
            const size_t first = up * kFan, last = std::min(first + kFan, below.size());
            double m = kInf;
            for (size_t k = first; k < last; ++k) m = std::min(m, below[k]);
            // Once a node's minimum stays the same, so do all its ancestors'.
            if (m == m_levels[l][up]) return;
            m_levels[l][up] = m;
            node = up;
        }
    }
    // Ranks in [lo, hi] whose key is below `limit`, in rank order.
    void Below(size_t lo, size_t hi, double limit, std::vector<uint32_t>& found) const
    {
        Visit(m_levels.size() - 1, 0, lo, hi, limit, found);
    }

private:
    static constexpr size_t kFan = 16;

    // Node `node` of level `l` (level 0 nodes cover sixteen leaves); [lo, hi]
    // are leaf ranks.
    void Visit(size_t l, size_t node, size_t lo, size_t hi, double limit, std::vector<uint32_t>& found) const
    {
        if (!(m_levels[l][node] < limit)) return;
        if (l == 0) {
            const size_t first = std::max(node * kFan, lo);
            const size_t last = std::min({node * kFan + kFan - 1, hi, m_leaves.size() - 1});
            for (size_t k = first; k <= last; ++k)
                if (m_leaves[k].key < limit) found.push_back(static_cast<uint32_t>(k));
            return;
        }
        size_t span = kFan;  // leaves under one child
        for (size_t k = 1; k < l; ++k) span *= kFan;
        const std::vector<double>& below = m_levels[l - 1];
        const size_t first = std::max(node * kFan, lo / span);
        const size_t last = std::min({node * kFan + kFan - 1, hi / span, below.size() - 1});
        for (size_t k = first; k <= last; ++k)
            if (below[k] < limit) Visit(l - 1, k, lo, hi, limit, found);
    }
    std::vector<RankedCell>& m_leaves;
    std::vector<std::vector<double>> m_levels;
};

// std::lower_bound / std::upper_bound started from the previous answer: the
// cells of a ring come in azimuth order, so consecutive windows lie close
// together and an exponential search from there touches little memory.
template <bool Upper>
size_t BoundNear(const std::vector<RankedCell>& a, double value, size_t hint)
{
    auto before = [&](size_t i) { return Upper ? !(value < a[i].az) : a[i].az < value; };  // i lies before the bound
    const size_t n = a.size();
    hint = std::min(hint, n);
    size_t lo, hi;  // the bound lies in [lo, hi]
    if (hint < n && before(hint)) {
        size_t step = 1;
        lo = hint + 1;
        hi = hint + 1;
        while (hi < n && before(hi)) {
            lo = hi + 1;
            hi = std::min(n, hi + step);
            step <<= 1;
        }
    } else {
        size_t step = 1;
        hi = hint;
        lo = hint;
        while (lo > 0 && !before(lo - 1)) {
            hi = lo - 1;
            lo = lo > step ? lo - step : 0;
            step <<= 1;
        }
    }
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void SweepIndexed(const Context& ctx, const Sector& s, const Cells& cells, SeenFlags& alive)
{
    const size_t K = cells.size();
    alive.assign(K, Seen{true});
    if (K < 2) return;
    std::vector<uint32_t> order(K);
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cells.az[a] < cells.az[b]; });
    std::vector<uint32_t> rank(K);
    std::vector<RankedCell> byRank(K);
    for (size_t k = 0; k < K; ++k) {
        const uint32_t at = order[k];
        rank[at] = static_cast<uint32_t>(k);
        byRank[k] = RankedCell{cells.az[at], MinTree::kInf, cells.c[at], cells.r[at]};
    }
    std::vector<uint32_t>().swap(order);
    MinTree tree(byRank);
    tree.Set(rank[0], cells.el[0]);
    std::vector<uint32_t> found;
    size_t lastLo = 0, lastHi = 0;
    // Widened a little beyond the exact test so that rounding of the bounds
    // can never leave out a cell the exact test would accept.
    constexpr double kMargin = 1e-9;
    for (size_t q = 1; q < K; ++q) {
        const Judge j(ctx, s, cells, q);
        const double from = j.B - std::fabs(j.B - j.C2) - kMargin;
        const double to = j.B + std::fabs(j.B - j.C1) + kMargin;
        const size_t lo = lastLo = BoundNear<false>(byRank, from, lastLo);
        const size_t hiEnd = lastHi = BoundNear<true>(byRank, to, lastHi);
        if (lo < hiEnd) {
            found.clear();
            tree.Below(lo, hiEnd - 1, j.v, found);
            for (uint32_t rk : found) {
                const RankedCell& p = byRank[rk];
                if (j.Hides(p.az, p.key, p.c, p.r)) tree.Set(rk, MinTree::kInf);
            }
        }
        tree.Set(rank[q], cells.el[q]);
    }
    // Every cell is listed by now: an infinite key marks a hidden one.
    for (size_t k = 0; k < K; ++k) alive[k].yes = byRank[rank[k]].key != MinTree::kInf;
}

// What a cell already passed by the outward sweep needs to judge the cells
// still to come, without computing any angle again.
struct Passed {
    double B, v, C1, C2, D1, D2;
    int32_t s1c, s1r, s2c, s2r;

    // Judge::Hides, comparison for comparison and operation for operation,
    // so that both give the same answer on every cell.
    bool Hides(double A, double w, int pc, int pr) const
    {
        if (!(v > w)) return false;
        if (A == B) return true;
        const bool before = A < B;
        const double C = before ? C2 : C1;
        const int sc = before ? s2c : s1c, sr = before ? s2r : s1r;
        if (!(std::fabs(B - A) < std::fabs(B - C))) return false;
        if (pc == sc && pr == sr) return false;
        const double D = before ? D2 : D1;
        if (w < D) return true;
        return w < v + (A - B) / (C - B) * (D - v);
    }
};

// The threshold a passed cell sets at azimuth A, inside its window: a cell
// there is hidden when its elevation angle is below it. It is the cell's own
// angle at its azimuth and, towards a side cell, the line from the cell's
// angle to the side cell's, never above the cell's own angle and never below
// the side cell's: Passed::Hides folded into one value. It rises towards the
// cell's azimuth and falls beyond, so over an interval it is highest at the
// end nearest that azimuth and lowest at one of the two ends.
struct Slopes {
    double B, v, D1, D2, k1, k2;

    explicit Slopes(const Passed& p)
        : B(p.B), v(p.v), D1(p.D1), D2(p.D2), k1((p.D1 - p.v) / (p.C1 - p.B)), k2((p.D2 - p.v) / (p.C2 - p.B))
    {
    }
    double At(double A) const
    {
        if (A == B) return v;
        return A < B ? std::min(v, std::max(D2, v + (A - B) * k2)) : std::min(v, std::max(D1, v + (A - B) * k1));
    }
    // Highest over [a0, a1].
    double Top(double a0, double a1) const
    {
        if (a0 <= B && B <= a1) return v;
        return At(a1 < B ? a1 : a0);
    }
};

// The first index in [a, b) where `before` no longer holds (it holds on a
// prefix of the range), looked for from a guess: the answer of a bisection
// of [a, b), with a few tests when the guess is close.
template <typename Before>
size_t PartitionNear(size_t a, size_t b, size_t guess, Before before)
{
    guess = std::clamp(guess, a, b);
    size_t lo = a, hi = b;  // the answer lies in [lo, hi]
    if (guess < b && before(guess)) {
        lo = guess + 1;
        for (size_t step = 1;; step *= 2) {
            if (b - lo < step) break;
            const size_t probe = lo + step - 1;
            if (!before(probe)) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    } else {
        hi = guess;
        for (size_t step = 1;; step *= 2) {
            if (hi - a < step) break;
            const size_t probe = hi - step;
            if (before(probe)) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    }
    while (lo < hi) {
        const size_t m = lo + (hi - lo) / 2;
        if (before(m)) lo = m + 1;
        else hi = m;
    }
    return lo;
}

// One slab thread's slopes and angles of the cells it works on, for the
// ring being judged and the rings on either side of it (where a cell's side
// cells lie). They are pure functions of a cell's offsets, computed on first
// use and kept while the sweep is near: no list of a whole sector's values
// is written (a large sector's would run to hundreds of MiB, mostly spent
// faulting in and clearing pages), and the few rings in work stay in cache.
class RingCache {
public:
    RingCache(const Context& ctx, const Sector& s, const Cells& cells) : m_ctx(ctx), m_s(s), m_cells(cells)
    {
        size_t span = 0;
        for (size_t n = 1; n < cells.ringStart.size(); ++n)
            if (cells.ringStart[n] != SIZE_MAX)
                span = std::max(span, static_cast<size_t>(cells.ringTop[n] - cells.ringBottom[n] + 1));
        for (Slot& slot : m_slots) {
            slot.slope.resize(span);
            slot.el.resize(span);
            slot.az.resize(span);
            slot.slopeRing.assign(span, 0);
            slot.elRing.assign(span, 0);
            slot.azRing.assign(span, 0);
        }
    }
    // The cell at list index k, on ring n.
    double SlopeAt(int n, size_t k)
    {
        return Kept(n, k, &Slot::slope, &Slot::slopeRing, [&] {
            const int i = MinorAt(n, k);
            return m_ctx.Slope(Col(n, i), Row(n, i));
        });
    }
    double ElevationAt(int n, size_t k)
    {
        return Kept(n, k, &Slot::el, &Slot::elRing, [&] { return std::atan(SlopeAt(n, k)); });
    }
    double AzimuthAt(int n, size_t k)
    {
        return Kept(n, k, &Slot::az, &Slot::azRing, [&] {
            const int i = MinorAt(n, k);
            return Azimuth(Col(n, i), Row(n, i), m_s.quadrant);
        });
    }
    // Computes the slopes of ring n's cells at list indices from .. to at
    // once, and returns where the one at `from` is kept (the others follow).
    const double* FillSlopes(int n, size_t from, size_t to)
    {
        Slot& slot = m_slots[static_cast<size_t>(n) % 3];
        const size_t j0 = from - m_cells.ringStart[static_cast<size_t>(n)];
        const size_t j1 = to - m_cells.ringStart[static_cast<size_t>(n)];
        RingSlopes(m_ctx, m_s, n, MinorAt(n, from), MinorAt(n, to), slot.slope.data() + j0);
        std::fill(slot.slopeRing.begin() + static_cast<std::ptrdiff_t>(j0), slot.slopeRing.begin() + static_cast<std::ptrdiff_t>(j1 + 1), n);
        return slot.slope.data() + j0;
    }

private:
    int MinorAt(int n, size_t k) const
    {
        return m_cells.ringTop[static_cast<size_t>(n)] - static_cast<int>(k - m_cells.ringStart[static_cast<size_t>(n)]);
    }
    int Col(int n, int i) const { return m_s.majorRows ? m_s.colSign * i : m_s.colSign * n; }
    int Row(int n, int i) const { return m_s.majorRows ? m_s.rowSign * n : m_s.rowSign * i; }

    // Rings n, n + 3, ... share a slot; the ring a value was computed for
    // tells whether it is there (0: none, as rings start at 1).
    struct Slot {
        std::vector<double, Uninitialised<double>> slope, el, az;
        std::vector<int> slopeRing, elRing, azRing;
    };
    using Values = std::vector<double, Uninitialised<double>> Slot::*;
    using Rings = std::vector<int> Slot::*;
    // One value of ring n's cell at list index k: computed once while the
    // ring's slot holds that ring.
    template <class Compute>
    double Kept(int n, size_t k, Values values, Rings rings, Compute&& compute)
    {
        Slot& slot = m_slots[static_cast<size_t>(n) % 3];
        const size_t j = k - m_cells.ringStart[static_cast<size_t>(n)];
        if ((slot.*rings)[j] != n) {
            (slot.*values)[j] = compute();
            (slot.*rings)[j] = n;
        }
        return (slot.*values)[j];
    }
    const Context& m_ctx;
    const Sector& m_s;
    const Cells& m_cells;
    std::array<Slot, 3> m_slots;
};

// A sector swept from its nearest listed cell outwards, keeping for each
// narrow azimuth bin the few passed cells that may still hide something in
// it.
//
// A listed cell is hidden when any cell listed after it hides it, so the
// cells can be judged in reverse list order against the cells already
// passed. A bin records the highest threshold that holds over all of it
// (`floor`, from a passed cell away from the axes whose window covers the
// whole bin: its side cells lie nearer, so it hides every later cell of the
// bin below the floor), and keeps only the passed cells whose highest
// threshold over the bin (`bound`) lies above the floor: a cell that stays
// at or below the floor cannot hide anything the floor's cell does not. A
// cell below the floor is hidden and a cell at or above every kept bound is
// seen, both without a test; the others are judged with the exact test
// against the kept cells whose bound lies above them. Bounds and floors are
// widened by a margin far above the rounding of the test, so the answers
// are those of the list sweep.
void SweepHorizon(const Context& ctx, const Sector& s, Cells& cells, SectorResult& result)
{
    const size_t K = cells.size();
    if (K == 1) {
        // One cell, and nothing to hide it.
        for (size_t n = 1; n < cells.ringStart.size(); ++n) {
            if (cells.ringStart[n] == SIZE_MAX) continue;
            const int i = cells.ringTop[n], ring = static_cast<int>(n);
            const int c = s.majorRows ? s.colSign * i : s.colSign * ring, r = s.majorRows ? s.rowSign * ring : s.rowSign * i;
            result.finishAt.push_back(GridIndex(ctx, c, r));
            result.finishCode.push_back(AngleCode(ctx.Elevation(c, r)));
        }
        return;
    }
    if (K < 2) return;
    constexpr double kAzPad = 1e-9;     // azimuth margin (radians)
    constexpr double kValuePad = 1e-9;  // threshold margin (radians)
    constexpr double kNone = -std::numeric_limits<double>::infinity();

    // Where each ring starts in the list and the span of its minor offsets,
    // so that a side cell that is listed too is found rather than computed
    // again (the list holds the very values its angles would be), and the
    // offsets of a cell are known from its ring and place in it.
    auto ringOf = [&](int c, int r) { return s.majorRows ? std::abs(r) : std::abs(c); };
    auto minorOf = [&](int c, int r) { return s.majorRows ? std::abs(c) : std::abs(r); };
    const std::vector<size_t>& ringStart = cells.ringStart;
    const std::vector<int>& ringTop = cells.ringTop;
    const std::vector<int>& ringBottom = cells.ringBottom;
    int rings = static_cast<int>(ringStart.size()) - 1;
    while (rings >= 1 && ringStart[static_cast<size_t>(rings)] == SIZE_MAX) --rings;
    if (rings < 1) return;
    auto colOf = [&](int ring, int i) { return s.majorRows ? s.colSign * i : s.colSign * ring; };
    auto rowOf = [&](int ring, int i) { return s.majorRows ? s.rowSign * ring : s.rowSign * i; };
    // A listed cell's azimuth, straight from its offsets.
    auto azimuth = [&](size_t k, int ring) {
        const int i = ringTop[ring] - static_cast<int>(k - ringStart[ring]);
        return Azimuth(colOf(ring, i), rowOf(ring, i), s.quadrant);
    };

    // The bins split the range of minor / major offset ratios evenly, and are
    // numbered in azimuth order: within a sector the azimuth follows that
    // ratio one way, so a cell's bin comes from its offsets without its
    // angle, and a bin's edges are the azimuths of its two bounding ratios.
    double uLo = std::numeric_limits<double>::infinity(), uHi = -uLo;
    size_t kLo = 0, kHi = 0;  // cells at the two ends of the range
    int nLo = 0, nHi = 0;     // and their rings
    for (int n = 1; n <= rings; ++n) {
        if (ringStart[n] == SIZE_MAX) continue;
        const double top = static_cast<double>(ringTop[n]) / n, bottom = static_cast<double>(ringBottom[n]) / n;
        if (bottom < uLo) uLo = bottom, kLo = ringStart[n] + static_cast<size_t>(ringTop[n] - ringBottom[n]), nLo = n;
        if (top > uHi) uHi = top, kHi = ringStart[n], nHi = n;
    }
    const double azAtLo = azimuth(kLo, nLo), azAtHi = azimuth(kHi, nHi);
    const double azMin = std::min(azAtLo, azAtHi), azMax = std::max(azAtLo, azAtHi);
    const bool rising = azAtHi >= azAtLo;
    // About as many bins as the outermost ring has cells.
    const size_t bins = uHi > uLo ? std::clamp<size_t>(static_cast<size_t>(kBinsPerRootCell * std::sqrt(static_cast<double>(K))), 1,
                                                       size_t{1} << 22)
                                  : 1;
    const double du = uHi > uLo ? (uHi - uLo) / static_cast<double>(bins) : 1.0;
    const double invU = 1.0 / du;
    // The bin of the direction with minor offset i on ring n (0 < n <=
    // rings + 1, the side cells of the outermost ring lying one ring
    // further). Rounding puts a direction at most a hair beyond its bin,
    // far less than the margins of the bin edges.
    std::vector<double> perRing(static_cast<size_t>(rings) + 2);
    for (size_t n = 1; n < perRing.size(); ++n) perRing[n] = invU / static_cast<double>(n);
    const double offset = uLo * invU, lastBin = static_cast<double>(bins - 1);
    auto binOfRatio = [&](int n, int i) -> size_t {
        const double f = static_cast<double>(i) * perRing[static_cast<size_t>(n)] - offset;
        const size_t at = static_cast<size_t>(std::min(std::max(f, 0.0), lastBin));
        return rising ? at : bins - 1 - at;
    };
    // Bin edges as azimuths, never decreasing; the outer ones are the
    // azimuths of the end cells.
    std::vector<double> edges(bins + 1);
    edges[0] = azMin;
    for (size_t b = 1; b < bins; ++b) {
        const double u = uLo + static_cast<double>(rising ? b : bins - b) * du;
        const double a = s.majorRows ? (u > 0.0 ? std::atan(1.0 / u) : kHalfPi) : std::atan(u);
        edges[b] = std::max(edges[b - 1], InQuadrant(a, s.quadrant));
    }
    edges[bins] = std::max(edges[bins - 1], azMax);
    auto edge = [&](size_t b) { return edges[b]; };
    // The bin an azimuth falls in (the end bins take what lies beyond).
    auto binOf = [&](double a) -> size_t {
        return static_cast<size_t>(std::upper_bound(edges.begin() + 1, edges.begin() + static_cast<std::ptrdiff_t>(bins), a) -
                                   (edges.begin() + 1));
    };
    // The same, looked for from a bin nearby: the window's ends lie within a
    // bin or two of its side cells' bins.
    auto binNear = [&](double a, size_t at) -> size_t {
        at = std::min(at, bins - 1);
        for (int steps = 0; steps < 8; ++steps) {
            if (at + 1 < bins && !(a < edges[at + 1])) ++at;
            else if (at > 0 && a < edges[at]) --at;
            else return at;
        }
        return binOf(a);
    };

    struct Kept {
        double bound;
        Passed p;
    };
    // Bins are grouped in blocks with the lowest floor of each, so that a
    // passed cell skips at once the blocks where it stays below every floor.
    constexpr size_t kBlock = 32;
    constexpr size_t kSlabFrom = size_t{1} << 16;
    constexpr size_t kRun = 8;
    const size_t blocks = (bins + kBlock - 1) / kBlock;
    std::vector<double> floors(bins, kNone), tops(bins, kNone), blockFloor(blocks, kNone);
    // The same floors as slopes (see slopeBelow).
    std::vector<double> floorSlopes(bins, kNone), blockFloorSlopes(blocks, kNone);
    std::vector<std::vector<Kept>> kept(bins);

    // A ring's listed cells are contiguous (a distance limit drops the ends
    // of largest minor offset), so a cell on this sector's side of both axes
    // is found from its ring and minor offset alone.
    auto listed = [&](int c, int r) -> size_t {
        if ((c != 0 && (c > 0) != (s.colSign > 0)) || (r != 0 && (r > 0) != (s.rowSign > 0))) return SIZE_MAX;
        const int n = ringOf(c, r), i = minorOf(c, r);
        if (n < 1 || n > rings || ringStart[n] == SIZE_MAX || i > ringTop[n] || i < ringBottom[n]) return SIZE_MAX;
        return ringStart[n] + static_cast<size_t>(ringTop[n] - i);
    };
    // Slopes below which an angle is surely below a floor: the tangent of
    // the floor less a margin far above the rounding of either function.
    auto slopeBelow = [](double floor) {
        const double a = floor - 1e-12;
        return a > -1.5707963 ? std::tan(a) : -std::numeric_limits<double>::infinity();
    };

    // Hidden cells are marked in the map as soon as they are judged (nothing
    // judged later can change that). A run's cells lie on one ring at
    // consecutive minor offsets: in the map, a step along a row or a column,
    // unless the run reaches past the grid's edge and its writes are clamped.
    const long long gridRows = ctx.g->rows, gridCols = ctx.g->columns;
    const long long runStep = s.majorRows ? s.colSign : -s.rowSign * gridCols;
    auto hideRun = [&](int ring, int iLo) {
        const int iHi = iLo + static_cast<int>(kRun) - 1;
        const int c0 = s.majorRows ? s.colSign * iLo : s.colSign * ring, r0 = s.majorRows ? s.rowSign * ring : s.rowSign * iLo;
        const int c1 = s.majorRows ? s.colSign * iHi : c0, r1 = s.majorRows ? r0 : s.rowSign * iHi;
        const long long row0 = ctx.orow - static_cast<long long>(r0), col0 = ctx.ocol + static_cast<long long>(c0);
        const long long row1 = ctx.orow - static_cast<long long>(r1), col1 = ctx.ocol + static_cast<long long>(c1);
        const bool inside = std::min(row0, row1) >= 0 && std::max(row0, row1) < gridRows && std::min(col0, col1) >= 0 &&
                            std::max(col0, col1) < gridCols;
        if (!inside) {
            for (int i = iLo; i <= iHi; ++i)
                MarkHidden(ctx, s.majorRows ? s.colSign * i : c0, s.majorRows ? r0 : s.rowSign * i);
            return;
        }
        uint8_t* at = ctx.marks + (row0 * gridCols + col0);
        for (size_t j = 0; j < kRun; ++j, at += runStep) std::atomic_ref<uint8_t>(*at).store(1, std::memory_order_relaxed);
    };
    const int H = (s.rowSign - s.colSign) / 2;
    const int L = (s.rowSign + s.colSign) / 2;
    // The bins [bFirst, bLast] (whole blocks) depend only on the cells
    // judged in them and the cells whose window reaches them, so a large
    // sector is swept in slabs of bins on its helper threads, each slab
    // passing over the whole list but working only on the cells near it.
    // A slab's seen cells, in the order it judges them.
    struct SeenCell {
        size_t at;  // in the map
        int ring;
        uint8_t code;
    };
    auto sweep = [&](size_t bFirst, size_t bLast, RingCache& cache, std::vector<SeenCell>& seen) {
        auto azimuthOf = [&](int c, int r) {
            const size_t at = listed(c, r);
            return at != SIZE_MAX ? cache.AzimuthAt(ringOf(c, r), at) : Azimuth(c, r, s.quadrant);
        };
        auto elevationOf = [&](int c, int r) {
            const size_t at = listed(c, r);
            return at != SIZE_MAX ? cache.ElevationAt(ringOf(c, r), at) : ctx.Elevation(c, r);
        };
        const double slabLo = bFirst == 0 ? -std::numeric_limits<double>::infinity() : edge(bFirst) - kAzPad;
        const double slabHi = bLast + 1 == bins ? std::numeric_limits<double>::infinity() : edge(bLast + 1) + kAzPad;
        const bool whole = bFirst == 0 && bLast + 1 == bins;
        // Where the previous ring's cells entered and left the slab's reach,
        // as minor offsets: at the same ratio of offsets on the next ring
        // they lie close to where they did.
        double enterMinor = -1.0, leaveMinor = -1.0;
        // Rings from the nearest out, each from its last listed cell back: the
        // list in reverse. A slab takes from each ring only the cells whose
        // azimuth lies within reach of it (a ring's azimuths run one way).
        for (int ring = 1; ring <= rings; ++ring) {
            if (ringStart[ring] == SIZE_MAX) continue;
            size_t from = ringStart[ring], to = ringStart[ring] + static_cast<size_t>(ringTop[ring] - ringBottom[ring]);
            if (!whole && ring >= 2) {
                const double reach = 2.0 / (ring - 1) + 1e-6;
                const double lo = slabLo - reach, hi = slabHi + reach;
                const bool up = cache.AzimuthAt(ring, to) >= cache.AzimuthAt(ring, from);
                // First and last index of the ring whose azimuth is in [lo, hi].
                auto inside = [&](size_t k, bool low) { return low ? cache.AzimuthAt(ring, k) >= lo : cache.AzimuthAt(ring, k) <= hi; };
                const long long start = static_cast<long long>(ringStart[ring]), topMinor = ringTop[ring];
                auto guess = [&](double minor) -> size_t {
                    if (minor < 0.0) return from;
                    const long long i = std::llround(minor * ring / (ring - 1));
                    return static_cast<size_t>(std::clamp(start + topMinor - i, static_cast<long long>(from), static_cast<long long>(to + 1)));
                };
                // The first index that has entered the range, and the first
                // that has left it again.
                const size_t first = PartitionNear(from, to + 1, guess(enterMinor), [&](size_t k) { return up ? !inside(k, true) : !inside(k, false); });
                const size_t end = PartitionNear(first, to + 1, std::max(first, guess(leaveMinor)), [&](size_t k) { return up ? inside(k, false) : inside(k, true); });
                enterMinor = static_cast<double>(topMinor - (static_cast<long long>(first) - start));
                leaveMinor = static_cast<double>(topMinor - (static_cast<long long>(end) - start));
                if (first >= end) continue;
                from = first;
                to = end - 1;
            }
            const double* const ringSlopes = cache.FillSlopes(ring, from, to);
            auto slopeAt = [&](size_t k) { return ringSlopes[k - from]; };
            for (size_t k = to + 1; k > from;) {
                // A run of cells off the axes that all lie below the lowest
                // floor over the bins their windows reach is hidden, and hides
                // nothing there: the cells would each leave by the first two
                // tests below. The windows of a run lie between the bins of
                // its outermost side cells (bins follow the offset ratio), so
                // its slopes against one block minimum settle it.
                if (ring >= 2 && k - from >= kRun) {
                    const int iLo = ringTop[ring] - static_cast<int>(k - 1 - ringStart[ring]);
                    if (iLo >= 1) {
                        const int iHi = iLo + static_cast<int>(kRun) - 1;
                        const size_t e0 = binOfRatio(ring, iLo - 1), e1 = binOfRatio(ring - 1, iLo);
                        const size_t e2 = binOfRatio(ring, iHi - 1), e3 = binOfRatio(ring - 1, iHi);
                        const size_t lo = std::min({e0, e1, e2, e3}), hi = std::max({e0, e1, e2, e3});
                        const size_t wFirst = lo >= 2 ? lo - 2 : 0, wLast = std::min(bins - 1, hi + 2);
                        if (wFirst >= bFirst && wLast <= bLast) {
                            double lowestSlope = std::numeric_limits<double>::infinity();
                            for (size_t blk = wFirst / kBlock; blk <= wLast / kBlock; ++blk)
                                lowestSlope = std::min(lowestSlope, blockFloorSlopes[blk]);
                            const double* run = ringSlopes + (k - kRun - from);
                            bool above = false;
                            for (size_t j = 0; j < kRun; ++j) above |= run[j] >= lowestSlope;
                            if (!above) {
                                hideRun(ring, iLo);
                                k -= kRun;
                                continue;
                            }
                        }
                    }
                }
                --k;
                const int minor = ringTop[ring] - static_cast<int>(k - ringStart[ring]);
                const int c = colOf(ring, minor), r = rowOf(ring, minor);
                const size_t b = binOfRatio(ring, minor);
                // A window reaches no further from its cell's azimuth than the angle
                // a step of one cell makes at the side cells' distance, at least one
                // ring less than the cell's own.
                if ((b < bFirst || b > bLast) && ring >= 2) {
                    const double A = cache.AzimuthAt(ring, k);
                    if (A < slabLo || A > slabHi) {
                        const double reach = 2.0 / (ring - 1) + 1e-6;
                        if (A + reach < slabLo || A - reach > slabHi) continue;
                    }
                }
                // The cell's slope decides against a floor without its angle, when
                // it lies clearly below.
                const double slope = slopeAt(k);
                double w = std::numeric_limits<double>::quiet_NaN();
                // Judge the cell against the cells listed after it.
                if (b >= bFirst && b <= bLast) {
                    bool hidden = slope < floorSlopes[b];
                    if (!hidden) {
                        w = cache.ElevationAt(ring, k);
                        hidden = w < floors[b];
                    }
                    if (!hidden && w < tops[b]) {
                        const double A = cache.AzimuthAt(ring, k);
                        for (const Kept& e : kept[b]) {
                            if (w < e.bound && e.p.Hides(A, w, c, r)) {
                                hidden = true;
                                break;
                            }
                        }
                    }
                    if (hidden) MarkHidden(ctx, c, r);
                    else seen.push_back(SeenCell{GridIndex(ctx, c, r), ring, AngleCode(w)});
                }
                // Then pass it: enter it into the bins its window reaches.
                const bool axis = c == 0 || r == 0;
                Passed p;
                if (!axis) {
                    p.s1c = c - L, p.s1r = r - H;
                    p.s2c = c + H, p.s2r = r - L;
                } else {
                    p.s1c = c - H, p.s1r = r + L;
                    p.s2c = c + L, p.s2r = r + H;
                }
                // A cell no higher than the lowest floor of its bins hides nothing
                // new there (its threshold never exceeds its own angle). The side
                // cells lie on either side of the cell's azimuth, and the window
                // reaches from one to the other: the bins of their ratios, widened
                // by two, hold the window's bins, and tell without any angle
                // whether the cell can matter at all.
                const int n1 = ringOf(p.s1c, p.s1r), n2 = ringOf(p.s2c, p.s2r);
                size_t hintLo = b, hintHi = b;  // where the window's end bins are looked for
                if (n1 >= 1 && n2 >= 1 && n1 <= rings + 1 && n2 <= rings + 1) {
                    const size_t b1 = binOfRatio(n1, minorOf(p.s1c, p.s1r)), b2 = binOfRatio(n2, minorOf(p.s2c, p.s2r));
                    if (b2 <= b && b <= b1) {
                        hintLo = b2, hintHi = b1;
                        const size_t wFirst = std::max(bFirst, b2 >= 2 ? b2 - 2 : 0);
                        const size_t wLast = std::min(bLast, b1 + 2);
                        if (wFirst > wLast) continue;
                        double lowest = std::numeric_limits<double>::infinity();
                        double lowestSlope = std::numeric_limits<double>::infinity();
                        for (size_t blk = wFirst / kBlock; blk <= wLast / kBlock; ++blk) {
                            lowest = std::min(lowest, blockFloor[blk]);
                            lowestSlope = std::min(lowestSlope, blockFloorSlopes[blk]);
                        }
                        if (slope <= lowestSlope) continue;
                        if (std::isnan(w)) w = cache.ElevationAt(ring, k);
                        if (!(w > lowest)) continue;
                    }
                }
                p.B = cache.AzimuthAt(ring, k);
                p.C1 = azimuthOf(p.s1c, p.s1r);
                p.C2 = azimuthOf(p.s2c, p.s2r);
                const double lo = p.B - std::fabs(p.B - p.C2), hi = p.B + std::fabs(p.B - p.C1);
                if (hi + kAzPad < azMin || lo - kAzPad > azMax) continue;
                const size_t first = std::max(bFirst, binNear(lo - kAzPad, hintLo)), last = std::min(bLast, binNear(hi + kAzPad, hintHi));
                if (first > last) continue;
                {
                    double lowest = std::numeric_limits<double>::infinity();
                    double lowestSlope = std::numeric_limits<double>::infinity();
                    for (size_t blk = first / kBlock; blk <= last / kBlock; ++blk) {
                        lowest = std::min(lowest, blockFloor[blk]);
                        lowestSlope = std::min(lowestSlope, blockFloorSlopes[blk]);
                    }
                    if (slope <= lowestSlope) continue;
                    if (std::isnan(w)) w = cache.ElevationAt(ring, k);
                    if (!(w > lowest)) continue;
                }
                p.v = w;
                p.D1 = elevationOf(p.s1c, p.s1r);
                p.D2 = elevationOf(p.s2c, p.s2r);
                const Slopes t(p);
                for (size_t blk = first / kBlock; blk <= last / kBlock; ++blk) {
                    const size_t b0 = std::max(first, blk * kBlock), b1 = std::min(last, blk * kBlock + kBlock - 1);
                    if (!(std::min(t.v, t.Top(edge(b0) - kAzPad, edge(b1 + 1) + kAzPad) + kValuePad) > blockFloor[blk]))
                        continue;
                    bool raised = false;
                    for (size_t b = b0; b <= b1; ++b) {
                        const double a0 = edge(b) - kAzPad, a1 = edge(b + 1) + kAzPad;
                        const double bound = std::min(t.v, t.Top(a0, a1) + kValuePad);
                        if (!(bound > floors[b])) continue;
                        std::vector<Kept>& list = kept[b];
                        list.push_back(Kept{bound, p});
                        tops[b] = std::max(tops[b], bound);
                        if (axis || !(a0 - kAzPad > lo && a1 + kAzPad < hi)) continue;
                        const double floor = std::min(t.At(a0), t.At(a1)) - kValuePad;
                        if (!(floor > floors[b])) continue;
                        floors[b] = floor;
                        floorSlopes[b] = slopeBelow(floor);
                        raised = true;
                        // The cell just kept is last in the list; every other one
                        // whose bound is at or below the new floor goes.
                        const size_t n = list.size() - 1;
                        size_t to = 0;
                        for (size_t i = 0; i < n; ++i)
                            if (list[i].bound > floor) list[to++] = list[i];
                        list[to++] = list[n];
                        list.resize(to);
                        double top = kNone;
                        for (const Kept& e : list) top = std::max(top, e.bound);
                        tops[b] = top;
                    }
                    if (raised) {
                        double m = floors[blk * kBlock];
                        for (size_t b = blk * kBlock + 1; b < std::min(bins, blk * kBlock + kBlock); ++b) m = std::min(m, floors[b]);
                        blockFloor[blk] = m;
                        blockFloorSlopes[blk] = slopeBelow(m);
                    }
                }
            }
        }
    };
    // Slabs are whole blocks, so that no block is shared between threads.
    // (More slabs than threads, taken as threads come free, cost more than
    // they gain: every slab passes over all the rings, and over the cells
    // within reach of its edges.)
    const size_t parts = std::max<size_t>(1, std::min({static_cast<size_t>(ctx.helpers), K / kSlabFrom, blocks}));
    std::vector<std::vector<SeenCell>> seen(parts);
    ShareOut(parts, [&](size_t p) {
        const size_t b0 = blocks * p / parts * kBlock, b1 = std::min(bins, blocks * (p + 1) / parts * kBlock) - 1;
        RingCache cache(ctx, s, cells);
        sweep(b0, b1, cache, seen[p]);
    });
    // The seen cells in list order: rings from the outermost in, each from
    // its largest minor offset down. A slab judges rings from the nearest
    // out and each from its smallest minor offset up, so its list runs the
    // other way; on one ring, the slabs follow their bins, which run with the
    // minor offset when `rising`.
    size_t total = 0;
    for (const auto& list : seen) total += list.size();
    result.finishAt.reserve(total);
    result.finishCode.reserve(total);
    std::vector<size_t> next(parts);
    for (size_t p = 0; p < parts; ++p) next[p] = seen[p].size();
    for (int ring = rings; ring >= 1; --ring) {
        for (size_t q = 0; q < parts; ++q) {
            const size_t p = rising ? parts - 1 - q : q;
            const std::vector<SeenCell>& list = seen[p];
            for (; next[p] > 0 && list[next[p] - 1].ring == ring; --next[p]) {
                result.finishAt.push_back(list[next[p] - 1].at);
                result.finishCode.push_back(list[next[p] - 1].code);
            }
        }
    }
}

// Per-thread working lists of one sector's sweep.
struct SectorScratch {
    Cells cells;
    SeenFlags alive;
};

void SweepSector(const Context& ctx, int si, double maxDistance, SweepMode mode, SectorScratch& work,
                 SectorResult& result)
{
    const Sector& s = kSectors[si];
    Cells& cells = work.cells;
    BuildSector(ctx, s, maxDistance, cells, mode == SweepMode::Horizon);
    switch (mode) {
    case SweepMode::List: SweepList(ctx, s, cells, work.alive); break;
    case SweepMode::AzimuthIndex: SweepIndexed(ctx, s, cells, work.alive); break;
    case SweepMode::Horizon:
        // The outward sweep marks its hidden cells and lists the others itself.
        SweepHorizon(ctx, s, cells, result);
        return;
    }
    // The hidden cells are marked and the others collected in parts of the
    // list, on the sector's helper threads; the parts are joined in order.
    const size_t K = cells.size();
    constexpr size_t kPartFrom = size_t{1} << 18;
    const size_t parts = std::max<size_t>(1, std::min<size_t>(ctx.helpers, K / kPartFrom));
    std::vector<SectorResult> found(parts);
    auto keep = [](SectorResult& into, size_t at, double el) {
        into.finishAt.push_back(at);
        into.finishCode.push_back(AngleCode(el));
    };
    ShareOut(parts, [&](size_t p) {
        SectorResult& into = found[p];
        const size_t k0 = K * p / parts, k1 = K * (p + 1) / parts;
        for (size_t k = k0; k < k1; ++k) {
            if (!work.alive[k].yes) MarkHidden(ctx, cells.c[k], cells.r[k]);
            else keep(into, GridIndex(ctx, cells.c[k], cells.r[k]), cells.el[k]);
        }
    });
    for (SectorResult& part : found) {
        result.finishAt.insert(result.finishAt.end(), part.finishAt.begin(), part.finishAt.end());
        result.finishCode.insert(result.finishCode.end(), part.finishCode.begin(), part.finishCode.end());
    }
}

// Runs the sixteen sector sweeps on worker threads and hands each result to
// `take` on the calling thread, in sector order, as soon as it and every
// sector before it are done. The results depend only on the grid and the
// observer, so the output is the same as sweeping the sectors one by one.
template <typename Take>
void SweepAllSectors(const Context& ctx, double maxDistance, SweepMode mode, unsigned threads, Take take)
{
    if (threads <= 1) {
        SectorScratch work;
        for (int si = 0; si < 16; ++si) {
            SectorResult result;
            SweepSector(ctx, si, maxDistance, mode, work, result);
            take(si, result);
        }
        return;
    }
    std::array<SectorResult, 16> results;
    std::array<bool, 16> done{};
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        SectorScratch work;
        for (int si; !stop.load() && (si = next.fetch_add(1)) < 16;) {
            try {
                SectorResult result;
                SweepSector(ctx, si, maxDistance, mode, work, result);
                std::lock_guard<std::mutex> hold(lock);
                results[si] = std::move(result);
                done[si] = true;
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            ready.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    } catch (...) {
        // Fewer threads than asked for still sweep every sector; with none
        // at all, the calling thread does the work itself below.
    }
    auto finish = [&] {
        stop = true;
        for (auto& t : pool) t.join();
    };
    if (pool.empty()) {
        worker();
    }
    for (int si = 0; si < 16; ++si) {
        SectorResult result;
        {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return done[si] || failure; });
            if (failure && !done[si]) {
                hold.unlock();
                finish();
                std::rethrow_exception(failure);
            }
            result = std::move(results[si]);
        }
        try {
            take(si, result);
        } catch (...) {
            finish();
            throw;
        }
    }
    finish();
}

// Cells a sector lists at most (before the distance limit), from the same
// bounds as BuildSector.
size_t SectorCellBound(const Context& ctx, const Sector& s)
{
    const int rows = ctx.g->rows, cols = ctx.g->columns;
    const int rowRoom = s.rowSign > 0 ? ctx.orow : rows - 1 - ctx.orow;
    const int colRoom = s.colSign > 0 ? cols - 1 - ctx.ocol : ctx.ocol;
    int N = s.majorRows ? rowRoom : colRoom;
    const int M = s.majorRows ? colRoom : rowRoom;
    if (s.lo != 0.0) N = std::min(N, static_cast<int>(M / s.lo + 0.99));
    size_t count = 0;
    for (int n = N; n >= 1; --n) {
        const int top = std::min(M, static_cast<int>(n * s.hi));
        const int bottom = static_cast<int>(s.lo * n + 0.9);
        if (top >= bottom) count += static_cast<size_t>(top - bottom + 1);
    }
    return count;
}

// Threads for the sectors when the caller leaves it to us: as many sectors
// at once as memory allows (below); `width` is what the machine has, and
// the threads the sectors cannot use go to sharing out each sector's work.
unsigned DefaultThreads(const Context& ctx, SweepMode mode, unsigned& width)
{
    width = 1;
    std::array<size_t, 16> sizes{};
    size_t total = 0;
    for (int si = 0; si < 16; ++si) total += sizes[si] = SectorCellBound(ctx, kSectors[si]);
    // Small grids are swept faster than threads start.
    if (total < 64 * 64) return 1;
    const unsigned hw = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    width = hw;
    // Each sector being swept holds its lists, index and tree (about 80
    // bytes a cell; the outward sweep only its seen cells' places and codes,
    // 25 bytes a seen cell): keep the sectors that may be
    // in work at once, the largest ones first, within a budget, so that a
    // huge grid does not need many times the memory of sweeping its sectors
    // one by one.
    const size_t kBytesPerCell = mode == SweepMode::Horizon ? 32 : 80;
    constexpr size_t kBudget = size_t{2} << 30;
    std::sort(sizes.begin(), sizes.end(), std::greater<size_t>());
    unsigned threads = 1;
    size_t held = sizes[0] * kBytesPerCell;
    while (threads < hw && held + sizes[threads] * kBytesPerCell <= kBudget) held += sizes[threads++] * kBytesPerCell;
    return threads;
}

}  // namespace

int Visibility(double x, double y, double height, double maxDistance, const ElevationGrid* g,
               VisibilityGrid* out, QzlosProgress progress, SweepMode mode, unsigned threads)
{
    if (!g || !out || !g->heights || !out->values) return 0;
    if (g->rows <= 0 || g->columns <= 0 || out->rows != g->rows || out->columns != g->columns) return 0;
    if (!(g->cellSize > 0.0) || !std::isfinite(g->cellSize)) return 0;
    if (!std::isfinite(g->xmin) || !std::isfinite(g->ymin) || !std::isfinite(g->xmax) || !std::isfinite(g->ymax))
        return 0;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(height) || std::isnan(maxDistance)) return 0;
    if (x < g->xmin || x > g->xmax || y < g->ymin || y > g->ymax) return 0;

    Context ctx;
    ctx.g = g;
    ctx.cell = g->cellSize;
    // An extent larger than the grid would put the observer far outside the
    // cells; keep it at most one step past the last row or column.
    ctx.orow = static_cast<int>(std::min<double>((g->ymax - y) / g->cellSize, g->rows));
    ctx.ocol = static_cast<int>(std::min<double>((x - g->xmin) / g->cellSize, g->columns));
    const double eye = ctx.Height(ctx.orow, ctx.ocol) + height;
    if (!(eye > static_cast<double>(INT_MIN) - 1.0 && eye < static_cast<double>(INT_MAX) + 1.0)) return 0;
    ctx.zObs = static_cast<int>(eye);

    const size_t total = static_cast<size_t>(g->rows) * static_cast<size_t>(g->columns);
    unsigned width = threads;
    if (threads == 0) threads = DefaultThreads(ctx, mode, width);
    ctx.marks = out->values;
    if (width > 1) {
        // With fewer sectors in work at once than threads (an observer near
        // an edge or a corner, or memory for only a few sectors of a huge
        // grid), each sector shares its work out among the rest. Sectors of
        // a few cells along an edge do not count.
        std::array<size_t, 16> sizes{};
        for (int si = 0; si < 16; ++si) sizes[si] = SectorCellBound(ctx, kSectors[si]);
        const size_t largest = *std::max_element(sizes.begin(), sizes.end());
        unsigned sectors = 0;
        for (size_t n : sizes) sectors += n > 0 && n >= largest / 8;
        ctx.helpers = std::max(1u, width / std::clamp(sectors, 1u, threads));
    }
    std::memset(out->values, 0, total);
    if (progress) progress(0);

    // Cells still listed once their sector's sweep is over, in sector and
    // list order, with their angle codes: written after every sector has
    // marked its hidden cells.
    std::vector<size_t> finishAt;
    std::vector<uint8_t> finishCode;
    SweepAllSectors(ctx, maxDistance, mode, threads, [&](int si, SectorResult& r) {
        finishAt.insert(finishAt.end(), r.finishAt.begin(), r.finishAt.end());
        finishCode.insert(finishCode.end(), r.finishCode.begin(), r.finishCode.end());
        r = SectorResult();
        if (progress) progress(5 * (si + 1));
    });
    if (progress) progress(90);

    for (size_t k = 0; k < finishAt.size(); ++k)
        if (out->values[finishAt[k]] != 1) out->values[finishAt[k]] = finishCode[k];
    {
        const long long row = std::clamp<long long>(ctx.orow, 0, g->rows - 1);
        const long long col = std::clamp<long long>(ctx.ocol, 0, g->columns - 1);
        out->values[row * g->columns + col] = 180;
    }
    if (progress) progress(100);
    // The codes become the map, in parts on as many threads as the sweep had.
    constexpr size_t kChunk = size_t{1} << 22;
    const size_t chunks = std::max<size_t>(1, std::min<size_t>(width, total / kChunk));
    // (Bounds and pointer in locals: a byte store may alias anything, and
    // reloading them each step would keep the loop from being vectorised.)
    uint8_t* const values = out->values;
    ShareOut(chunks, [values, total, chunks](size_t p) {
        uint8_t* const end = values + total * (p + 1) / chunks;
        for (uint8_t* at = values + total * p / chunks; at < end; ++at) *at = *at > 1 ? 255 : 0;
    });
    return 1;
}

}  // namespace qzlos
