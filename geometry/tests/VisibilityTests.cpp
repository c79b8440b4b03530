#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "LosSweep.h"
#include "Qzlos.h"

namespace {

// A square-celled elevation grid whose extent matches its cells, and the
// matching output grid.
struct Terrain {
    Terrain(int rows, int cols, double cell = 1.0, int32_t fill = 0)
        : heights(static_cast<size_t>(rows) * cols, fill), values(heights.size(), 77)
    {
        g.heights = heights.data();
        g.rows = rows;
        g.columns = cols;
        g.xmin = 1000.0;
        g.ymin = 2000.0;
        g.xmax = g.xmin + cols * cell;
        g.ymax = g.ymin + rows * cell;
        g.cellSize = cell;
        out.values = values.data();
        out.rows = rows;
        out.columns = cols;
    }
    int32_t& H(int row, int col) { return heights[static_cast<size_t>(row) * g.columns + col]; }
    uint8_t V(int row, int col) const { return values[static_cast<size_t>(row) * g.columns + col]; }
    // Centre of a cell in map units.
    double X(int col) const { return g.xmin + (col + 0.5) * g.cellSize; }
    double Y(int row) const { return g.ymax - (row + 0.5) * g.cellSize; }
    bool Untouched() const
    {
        for (uint8_t v : values)
            if (v != 77) return false;
        return true;
    }

    std::vector<int32_t> heights;
    std::vector<uint8_t> values;
    ElevationGrid g;
    VisibilityGrid out;
};

std::vector<int>* g_progress = nullptr;
void RecordProgress(int percent) { g_progress->push_back(percent); }

Terrain RandomTerrain(std::mt19937& rng, int rows, int cols)
{
    Terrain t(rows, cols, 10.0);
    std::uniform_real_distribution<double> phase(0, 6.28), noise(-4, 4);
    const double a = phase(rng), b = phase(rng);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            t.H(r, c) = static_cast<int32_t>(40 * std::sin(r * 0.21 + a) + 30 * std::cos(c * 0.17 + b) +
                                             15 * std::sin((r + c) * 0.5) + noise(rng));
    return t;
}

}  // namespace

TEST(Visibility, FlatGroundIsAllVisible)
{
    for (int size : {1, 2, 21, 40}) {
        Terrain t(size, size);
        ASSERT_EQ(Qzlos_Visibility(t.X(size / 2), t.Y(size / 2), 2.0, 1e9, &t.g, &t.out, nullptr), 1);
        for (uint8_t v : t.values) ASSERT_EQ(v, 255) << "size " << size;
    }
}

TEST(Visibility, MaximumDistanceBoundsTheMap)
{
    Terrain t(31, 31);
    ASSERT_EQ(Qzlos_Visibility(t.X(15), t.Y(15), 2.0, 5.0, &t.g, &t.out, nullptr), 1);
    for (int r = 0; r < 31; ++r)
        for (int c = 0; c < 31; ++c) {
            const double d = std::hypot(r - 15.0, c - 15.0);
            EXPECT_EQ(t.V(r, c), d <= 5.0 ? 255 : 0) << r << "," << c;  // exactly 5 is judged
        }
}

TEST(Visibility, WallCastsItsShadow)
{
    // Observer 2 above flat ground; a wall of height 10 one row north of it.
    Terrain t(21, 21);
    for (int c = 0; c < 21; ++c) t.H(9, c) = 10;
    ASSERT_EQ(Qzlos_Visibility(t.X(10), t.Y(10), 2.0, 1e9, &t.g, &t.out, nullptr), 1);
    EXPECT_EQ(t.V(10, 10), 255);  // the observer
    EXPECT_EQ(t.V(9, 10), 255);   // the wall itself
    for (int r = 0; r < 9; ++r) EXPECT_EQ(t.V(r, 10), 0) << "row " << r << " behind the wall";
    for (int r = 11; r < 21; ++r) EXPECT_EQ(t.V(r, 10), 255) << "row " << r << " south, open ground";
    EXPECT_EQ(t.V(15, 3), 255);
}

TEST(Visibility, ObserverCellIsAlwaysVisible)
{
    // In a pit that hides everything else.
    Terrain t(9, 9, 1.0, 100);
    t.H(4, 4) = 0;
    ASSERT_EQ(Qzlos_Visibility(t.X(4), t.Y(4), 1.0, 1e9, &t.g, &t.out, nullptr), 1);
    EXPECT_EQ(t.V(4, 4), 255);
}

TEST(Visibility, SteepDropBelowTheObserverIsNotVisible)
{
    // A neighbour seen at about -89.9 degrees codes to 0 and ends invisible;
    // one seen at -45 degrees stays visible.
    Terrain t(3, 3, 1.0, 0);
    t.H(1, 1) = 1000;
    ASSERT_EQ(Qzlos_Visibility(t.X(1), t.Y(1), 0.0, 1e9, &t.g, &t.out, nullptr), 1);
    EXPECT_EQ(t.V(1, 2), 0);
    Terrain gentle(3, 3, 1.0, 0);
    gentle.H(1, 1) = 1;
    ASSERT_EQ(Qzlos_Visibility(gentle.X(1), gentle.Y(1), 0.0, 1e9, &gentle.g, &gentle.out, nullptr), 1);
    EXPECT_EQ(gentle.V(1, 2), 255);
}

// Small grids whose answers were worked out by hand from the sweep's rules
// (sector lists, side cells, the elevation-angle coding), independent of any
// sweep implementation. Cell size 1; heights row by row from the north.
struct HandCase {
    const char* name;
    int rows, cols;
    std::vector<int32_t> heights;
    int observerRow, observerCol;
    double height, maxDistance;
    std::vector<uint8_t> expected;
};

TEST(Visibility, SmallGridsMatchTheirHandWorkedAnswers)
{
    const double root5 = std::sqrt(5.0);
    const HandCase cases[] = {
        // One row, observer in the west cell, eye level 1. Only sectors 1 and
        // 16 hold cells (all at azimuth 0, listed from the far end), so a cell
        // is hidden by any nearer one with a larger elevation angle: the 5 at
        // distance 2 (atan(4/2)) hides the three cells behind it, the 10 at
        // distance 5 included (atan(9/5) is smaller).
        {"line", 1, 7, {0, 0, 5, 0, 0, 10, 0}, 0, 0, 1.0, 100.0, {255, 255, 255, 0, 0, 0, 0}},
        // Observer at the middle of the west column, eye level 1, a 3 east of
        // it. Sector 1 lists (2,1), (2,0), (1,0) (column, row offsets, rows
        // northwards). (1,0) hides (2,0) outright (same azimuth, atan 2 above
        // atan(3/2)); for (2,1) its side cell is (1,1), at elevation angle
        // atan(-1/sqrt 2), and the line of sight interpolated at azimuth
        // atan(1/2) is atan 2 + 0.5903 (atan(-1/sqrt 2) - atan 2) = 0.0902 rad:
        // the 1 at (2,1) (angle 0) is below it and hidden. Sector 16 mirrors
        // this southwards, where the 2 at (2,-1) (angle 0.4205) stays visible.
        // Every other sector holds a single cell or none.
        {"side cells", 3, 3, {0, 0, 1, 0, 3, 4, 0, 0, 2}, 1, 0, 1.0, 100.0,
         {255, 255, 0, 255, 255, 0, 255, 255, 255}},
        // The same with the maximum distance sqrt 5: the corners are exactly
        // at that distance and judged as before.
        {"side cells at the limit", 3, 3, {0, 0, 1, 0, 3, 4, 0, 0, 2}, 1, 0, 1.0, root5,
         {255, 255, 0, 255, 255, 0, 255, 255, 255}},
        // Just below it the corners are never listed and end 0.
        {"side cells within 2.2", 3, 3, {0, 0, 1, 0, 3, 4, 0, 0, 2}, 1, 0, 1.0, 2.2,
         {255, 255, 0, 255, 255, 0, 255, 255, 0}},
        // Observer at the centre, eye level 0, every neighbour alone in its
        // sector lists, so only the coding decides: (int)(angle x 57.325 + 90)
        // must be above 1. Straight neighbours: -1000 codes 0, -20 codes 2.
        // Diagonal ones: -40 codes 1 (hidden), -30 codes 2.
        {"steep drops", 3, 3, {-40, -1000, -30, -20, 0, -20, -30, -1000, -40}, 1, 1, 0.0, 100.0,
         {0, 0, 255, 255, 255, 255, 255, 0, 0}},
    };
    for (const HandCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        Terrain t(hc.rows, hc.cols);
        t.heights = hc.heights;
        t.g.heights = t.heights.data();
        ASSERT_EQ(Qzlos_Visibility(t.X(hc.observerCol), t.Y(hc.observerRow), hc.height, hc.maxDistance, &t.g, &t.out,
                                   nullptr),
                  1);
        EXPECT_EQ(t.values, hc.expected);
    }
}

TEST(Visibility, ExtentEdgesAndProgress)
{
    std::vector<int> progress;
    g_progress = &progress;
    Terrain t(12, 10);
    // x = xmax and y = ymin are inside.
    ASSERT_EQ(Qzlos_Visibility(t.g.xmax, t.g.ymin, 2.0, 1e9, &t.g, &t.out, RecordProgress), 1);
    const std::vector<int> expected = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100};
    EXPECT_EQ(progress.size(), 19u);
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(t.V(11, 9), 255);
    EXPECT_EQ(t.V(0, 0), 255);

    // Just outside on each side: 0, output and progress untouched.
    const double eps = 1e-9;
    const double outside[][2] = {{t.g.xmax + eps, t.g.ymin + 1},
                                 {t.g.xmin - eps, t.g.ymin + 1},
                                 {t.g.xmin + 1, t.g.ymax + eps},
                                 {t.g.xmin + 1, t.g.ymin - eps}};
    for (const auto& o : outside) {
        Terrain u(12, 10);
        progress.clear();
        EXPECT_EQ(Qzlos_Visibility(o[0], o[1], 2.0, 1e9, &u.g, &u.out, RecordProgress), 0);
        EXPECT_TRUE(u.Untouched());
        EXPECT_TRUE(progress.empty());
    }
    g_progress = nullptr;
}

TEST(Visibility, BadInputIsRefusedUntouched)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        void (*spoil)(Terrain&, double& x, double& y, double& h, double& d);
    };
    const Case cases[] = {
        {"no rows", [](Terrain& t, double&, double&, double&, double&) { t.g.rows = 0; t.out.rows = 0; }},
        {"negative columns", [](Terrain& t, double&, double&, double&, double&) { t.g.columns = -3; t.out.columns = -3; }},
        {"zero cell", [](Terrain& t, double&, double&, double&, double&) { t.g.cellSize = 0; }},
        {"negative cell", [](Terrain& t, double&, double&, double&, double&) { t.g.cellSize = -1; }},
        {"NaN cell", [](Terrain& t, double&, double&, double&, double&) { t.g.cellSize = std::nan(""); }},
        {"NaN x", [](Terrain&, double& x, double&, double&, double&) { x = std::nan(""); }},
        {"NaN height", [](Terrain&, double&, double&, double& h, double&) { h = std::nan(""); }},
        {"huge height", [](Terrain&, double&, double&, double& h, double&) { h = 1e12; }},
        {"NaN distance", [](Terrain&, double&, double&, double&, double& d) { d = std::nan(""); }},
        {"output of another size", [](Terrain& t, double&, double&, double&, double&) { t.out.rows = 5; }},
        {"no heights", [](Terrain& t, double&, double&, double&, double&) { t.g.heights = nullptr; }},
        {"no output values", [](Terrain& t, double&, double&, double&, double&) { t.out.values = nullptr; }},
    };
    (void)nan;
    std::vector<int> progress;
    g_progress = &progress;
    for (const auto& c : cases) {
        Terrain t(8, 8);
        double x = t.X(4), y = t.Y(4), h = 2, d = 1e9;
        c.spoil(t, x, y, h, d);
        progress.clear();
        EXPECT_EQ(Qzlos_Visibility(x, y, h, d, &t.g, &t.out, RecordProgress), 0) << c.name;
        EXPECT_TRUE(t.Untouched()) << c.name;
        EXPECT_TRUE(progress.empty()) << c.name;
    }
    Terrain t(8, 8);
    EXPECT_EQ(Qzlos_Visibility(t.X(4), t.Y(4), 2, 1e9, nullptr, &t.out, nullptr), 0);
    EXPECT_EQ(Qzlos_Visibility(t.X(4), t.Y(4), 2, 1e9, &t.g, nullptr, nullptr), 0);
    g_progress = nullptr;
}

TEST(Visibility, IndexedSweepMatchesTheFullListSweep)
{
    // The azimuth index must give exactly the cells of the sweep over the
    // whole list, on rough terrain, from the middle, the edges and corners,
    // with and without a distance limit.
    std::mt19937 rng(2024);
    struct Case {
        int rows, cols;
        double fx, fy;  // observer position as a fraction of the extent
        double height, maxDistance;
    };
    const Case cases[] = {
        {41, 47, 0.5, 0.5, 5, 1e9},   {41, 47, 0.13, 0.71, 1.5, 1e9}, {36, 36, 0.0, 0.0, 8, 1e9},
        {36, 36, 1.0, 1.0, 8, 250},   {30, 50, 1.0, 0.0, 3, 1e9},     {50, 30, 0.0, 1.0, 0, 1e9},
        {45, 45, 0.5, 0.02, 20, 180}, {1, 60, 0.5, 0.5, 2, 1e9},      {60, 1, 0.5, 0.3, 2, 1e9},
    };
    for (const auto& c : cases) {
        for (int trial = 0; trial < 3; ++trial) {
            Terrain a = RandomTerrain(rng, c.rows, c.cols);
            Terrain b = a;
            a.g.heights = a.heights.data();
            a.out.values = a.values.data();
            b.g.heights = b.heights.data();
            b.out.values = b.values.data();
            const double x = a.g.xmin + c.fx * (a.g.xmax - a.g.xmin);
            const double y = a.g.ymin + c.fy * (a.g.ymax - a.g.ymin);
            ASSERT_EQ(qzlos::Visibility(x, y, c.height, c.maxDistance, &a.g, &a.out, nullptr, qzlos::SweepMode::List), 1);
            ASSERT_EQ(qzlos::Visibility(x, y, c.height, c.maxDistance, &b.g, &b.out, nullptr,
                                        qzlos::SweepMode::AzimuthIndex),
                      1);
            int visible = 0;
            for (uint8_t v : a.values) visible += v == 255;
            ASSERT_EQ(a.values, b.values) << c.rows << "x" << c.cols << " at " << c.fx << "," << c.fy;
            // Rough terrain: neither everything nor nothing is seen.
            if (c.rows > 1 && c.cols > 1) {
                EXPECT_GT(visible, 1);
                EXPECT_LT(visible, c.rows * c.cols);
            }
        }
    }
}

TEST(Visibility, ThreadedSweepMatchesTheListSweepOnOneThread)
{
    // The reference is the list sweep with every sector swept in turn on the
    // calling thread; the indexed sweep on worker threads, and the exported
    // function, must give the same bytes and the same progress calls, from
    // every side of the grid, at several eye heights, with and without a
    // distance limit. A position outside the extent is refused by both.
    std::mt19937 rng(77);
    struct Size {
        int rows, cols;
    };
    const Size sizes[] = {{70, 70}, {23, 71}, {66, 40}, {2, 90}, {80, 3}, {65, 68}};
    const double fractions[][2] = {{0.5, 0.5}, {0.0, 0.5}, {1.0, 0.5}, {0.5, 0.0}, {0.5, 1.0}, {0.0, 0.0},
                                   {1.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}, {0.31, 0.87}, {-0.1, 0.5}, {0.5, 1.2}};
    const double heights[] = {0.0, 1.8, 12.0, 60.0};
    std::vector<int> progress;
    g_progress = &progress;
    for (const Size& size : sizes) {
        const Terrain base = RandomTerrain(rng, size.rows, size.cols);
        int n = 0;
        for (const auto& f : fractions) {
            for (double h : heights) {
                const double limit = (n++ % 3 == 0) ? 10.0 * size.cols * 0.4 : 1e12;
                const double x = base.g.xmin + f[0] * (base.g.xmax - base.g.xmin);
                const double y = base.g.ymin + f[1] * (base.g.ymax - base.g.ymin);
                Terrain ref = base;
                ref.g.heights = ref.heights.data();
                ref.out.values = ref.values.data();
                progress.clear();
                const int refOk = qzlos::Visibility(x, y, h, limit, &ref.g, &ref.out, RecordProgress,
                                                    qzlos::SweepMode::List, 1);
                const std::vector<int> refProgress = progress;
                for (unsigned threads : {0u, 3u, 16u}) {
                    Terrain t = base;
                    t.g.heights = t.heights.data();
                    t.out.values = t.values.data();
                    progress.clear();
                    const int ok = threads == 0
                                       ? Qzlos_Visibility(x, y, h, limit, &t.g, &t.out, RecordProgress)
                                       : qzlos::Visibility(x, y, h, limit, &t.g, &t.out, RecordProgress,
                                                           qzlos::SweepMode::AzimuthIndex, threads);
                    const auto where = ::testing::Message() << size.rows << "x" << size.cols << " at " << f[0]
                                                            << "," << f[1] << " height " << h << " limit " << limit
                                                            << " threads " << threads;
                    ASSERT_EQ(ok, refOk) << where;
                    ASSERT_EQ(t.values, ref.values) << where;
                    ASSERT_EQ(progress, refProgress) << where;
                }
                const bool inside = f[0] >= 0 && f[0] <= 1 && f[1] >= 0 && f[1] <= 1;
                EXPECT_EQ(refOk, inside ? 1 : 0);
                EXPECT_EQ(refProgress.size(), inside ? 19u : 0u);
            }
        }
    }
    g_progress = nullptr;
}

TEST(Visibility, HorizonSweepMatchesTheListSweepOnRandomGrids)
{
    // The outward sweep skips most tests by bounds; any bound that is not
    // safe shows up as a differing cell against the sweep that tests every
    // pair. Terrains with many equal heights and angles (terraces, flat
    // ground with walls, cells on the same ray) stress the ties, spikes and
    // pure noise the interpolation towards the side cells; observers go
    // anywhere, edges and corners included, with and without a distance
    // limit, on one thread and on several.
    std::mt19937 rng(9001);
    enum Kind { Rolling, Terraced, Walls, Spikes, Noise, kKinds };
    auto make = [&](Kind kind, int rows, int cols) {
        Terrain t = RandomTerrain(rng, rows, cols);
        std::uniform_int_distribution<int> pick(0, 99), big(-300, 300);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                int32_t& h = t.H(r, c);
                switch (kind) {
                case Rolling: break;
                case Terraced: h = h / 15 * 15; break;
                case Walls: h = (r % 9 == 4 || c % 13 == 6) && pick(rng) < 70 ? 25 : 0; break;
                case Spikes: h = pick(rng) < 3 ? 80 + pick(rng) : pick(rng) / 25; break;
                default: h = big(rng); break;
                }
            }
        }
        return t;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int sizes[][2] = {{9, 9}, {17, 23}, {31, 31}, {40, 12}, {64, 64}, {120, 97}, {150, 150}};
    int cases = 0;
    for (const auto& size : sizes) {
        for (int kind = 0; kind < kKinds; ++kind) {
            const int trials = size[0] * size[1] > 5000 ? 2 : 6;
            for (int trial = 0; trial < trials; ++trial) {
                const Terrain base = make(static_cast<Kind>(kind), size[0], size[1]);
                double fx = unit(rng), fy = unit(rng);
                // Every third observer sits on an edge or in a corner.
                if (trial % 3 == 1) fx = std::round(fx);
                if (trial % 3 == 2) fx = std::round(fx), fy = std::round(fy);
                const double x = base.g.xmin + fx * (base.g.xmax - base.g.xmin);
                const double y = base.g.ymin + fy * (base.g.ymax - base.g.ymin);
                const double h = std::floor(unit(rng) * 30.0) + (trial % 2 ? 0.0 : 0.5);
                const double limit = trial % 4 == 3 ? unit(rng) * 10.0 * size[1] : 1e12;
                Terrain ref = base;
                ref.g.heights = ref.heights.data();
                ref.out.values = ref.values.data();
                ASSERT_EQ(qzlos::Visibility(x, y, h, limit, &ref.g, &ref.out, nullptr, qzlos::SweepMode::List, 1), 1);
                for (unsigned threads : {1u, 4u}) {
                    Terrain t = base;
                    t.g.heights = t.heights.data();
                    t.out.values = t.values.data();
                    ASSERT_EQ(qzlos::Visibility(x, y, h, limit, &t.g, &t.out, nullptr, qzlos::SweepMode::Horizon, threads),
                              1);
                    ASSERT_EQ(t.values, ref.values) << size[0] << "x" << size[1] << " kind " << kind << " at " << fx
                                                    << "," << fy << " height " << h << " limit " << limit
                                                    << " threads " << threads;
                }
                ++cases;
            }
        }
    }
    EXPECT_GT(cases, 100);
}

TEST(Visibility, LargeSectorsSharingTheirAnglesGiveTheSameMap)
{
    // From a corner only four sectors hold cells, and sectors this large
    // share the work of listing them and of their sweep (in slabs of
    // azimuth) among helper threads: the map must be the one swept on the
    // calling thread alone, and the azimuth index's.
    std::mt19937 rng(4242);
    const Terrain base = RandomTerrain(rng, 1100, 1100);
    const double corners[][2] = {{0.0, 1.0}, {1.0, 0.0}, {0.5, 0.5}};
    for (const auto& f : corners) {
        const double x = base.g.xmin + f[0] * (base.g.xmax - base.g.xmin);
        const double y = base.g.ymin + f[1] * (base.g.ymax - base.g.ymin);
        Terrain one = base, shared = base, indexed = base;
        for (Terrain* t : {&one, &shared, &indexed}) {
            t->g.heights = t->heights.data();
            t->out.values = t->values.data();
        }
        ASSERT_EQ(qzlos::Visibility(x, y, 3.0, 1e12, &one.g, &one.out, nullptr, qzlos::SweepMode::Horizon, 1), 1);
        ASSERT_EQ(Qzlos_Visibility(x, y, 3.0, 1e12, &shared.g, &shared.out, nullptr), 1);
        ASSERT_EQ(qzlos::Visibility(x, y, 3.0, 1e12, &indexed.g, &indexed.out, nullptr, qzlos::SweepMode::AzimuthIndex, 16),
                  1);
        EXPECT_EQ(shared.values, one.values) << f[0] << "," << f[1];
        EXPECT_EQ(indexed.values, one.values) << f[0] << "," << f[1];
    }
}

TEST(Visibility, LargeSectorsSweptInSlabsKeepEdgesAndDistanceLimits)
{
    // A slab of a large sector lists the cells it finds seen itself, and the
    // lists are joined in the sector's order: observers on the far edges
    // (whose cells beyond the grid write onto the edge cells) and distance
    // limits that cut the rings short must give the map of one thread.
    std::mt19937 rng(777);
    const Terrain base = RandomTerrain(rng, 1500, 1400);
    struct Case {
        double fx, fy, limit;
    };
    const Case cases[] = {{1.0, 0.37, 1e12}, {0.21, 0.0, 1e12}, {1.0, 0.0, 12000.0}, {0.0, 1.0, 9000.5}, {0.0, 0.5, 11000.0}};
    for (const Case& c : cases) {
        const double x = base.g.xmin + c.fx * (base.g.xmax - base.g.xmin);
        const double y = base.g.ymin + c.fy * (base.g.ymax - base.g.ymin);
        Terrain one = base, shared = base;
        for (Terrain* t : {&one, &shared}) {
            t->g.heights = t->heights.data();
            t->out.values = t->values.data();
        }
        ASSERT_EQ(qzlos::Visibility(x, y, 1.5, c.limit, &one.g, &one.out, nullptr, qzlos::SweepMode::Horizon, 1), 1);
        ASSERT_EQ(qzlos::Visibility(x, y, 1.5, c.limit, &shared.g, &shared.out, nullptr, qzlos::SweepMode::Horizon, 16), 1);
        EXPECT_EQ(shared.values, one.values) << c.fx << "," << c.fy << " limit " << c.limit;
    }
}
