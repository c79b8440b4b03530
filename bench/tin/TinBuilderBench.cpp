// The terrain builder against CGAL on the same kernel
// (Exact_predicates_inexact_constructions_kernel), one thread each:
//  - a TIN from random points (Load: near-duplicate removal, Delaunay,
//    purge) against Delaunay_triangulation_2 range insertion;
//  - breaklines: Load plus the insertion of 1,000 random 3D segments into a
//    TIN of 100,000 points, against Constrained_Delaunay_triangulation_2
//    range insertion plus insert_constraint of every segment; and the
//    insertion alone in segments per second.
#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <random>
#include <vector>

#include "TinBuilder.h"

// Reaches the builder's insertion, which is private to the library.
struct TinBuilderAccess {
    // Forwards to the builder and returns its result. Both objects are passed by non-const
    // reference, so the callers hand in copies whenever the originals are needed for another
    // iteration. The struct stands outside the unnamed namespace, where a friend declaration in
    // the builder can name it.
    static int Intersect(CTinBuilder& b, CSegment3DArray& s, int heights, int checkEdges)
    {
        return b.IntersectWithSegments(s, heights, checkEdges);
    }
};

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Delaunay = CGAL::Delaunay_triangulation_2<K>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;

constexpr double kSide = 10000.0;

// The seed fixes the points: the builder and the CGAL benchmarks pass the same seed and count to
// work on the same set. Heights run from 0 to 100.
CPoint3DArray RandomPoints(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, kSide);
    CPoint3DArray pts;
    pts.vec().reserve(n);
    for (size_t i = 0; i < n; ++i) pts.vec().emplace_back(u(rng), u(rng), u(rng) / 100.0);
    return pts;
}

// Drops the heights and keeps the order. It runs before the timed loops, so the conversion does
// not count against CGAL.
std::vector<K::Point_2> Planar(const CPoint3DArray& pts)
{
    std::vector<K::Point_2> out;
    out.reserve(pts.vec().size());
    for (const CPoint3D& p : pts) out.emplace_back(p.x, p.y);
    return out;
}

// Segments of up to 2 % of the side, anywhere in the square.
CSegment3DArray RandomSegments(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    // Each offset is at most 100 either way, so a segment is at most about 141 long in plan. The
    // heights of its two ends are drawn independently.
    std::uniform_real_distribution<double> u(0.0, kSide), d(-kSide / 100, kSide / 100), z(0.0, 100.0);
    CSegment3DArray segs;
    for (size_t i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        // Clamping keeps the end in the square: x = 9950 with an offset of 80 ends at 10,000,
        // which makes the segment shorter.
        segs.Add(CSegment3D(CPoint3D(x, y, z(rng)), CPoint3D(std::clamp(x + d(rng), 0.0, kSide),
                                                            std::clamp(y + d(rng), 0.0, kSide), z(rng))));
    }
    return segs;
}

void BM_TinLoad(benchmark::State& state)
{
    const CPoint3DArray pts = RandomPoints(static_cast<size_t>(state.range(0)), 1);
    size_t triangles = 0;
    for (auto _ : state) {
        // Load takes a modifiable array, so each iteration starts from a fresh copy; the copying
        // is part of the measured time.
        CPoint3DArray in = pts;
        CTinBuilder b;
        // No triangles are passed, so the builder has to triangulate the points itself.
        b.Load(in, nullptr, 1e-6);
        triangles = b.GetNumTriangles();
        benchmark::DoNotOptimize(triangles);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_CgalDelaunay(benchmark::State& state)
{
    const std::vector<K::Point_2> pts = Planar(RandomPoints(static_cast<size_t>(state.range(0)), 1));
    size_t triangles = 0;
    for (auto _ : state) {
        Delaunay dt;
        dt.insert(pts.begin(), pts.end());
        // Counts the finite faces only, which makes it comparable with the builder's triangle
        // count.
        triangles = dt.number_of_faces();
        benchmark::DoNotOptimize(triangles);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["triangles"] = static_cast<double>(triangles);
}

// Times loading and insertion together, the counterpart of BM_CgalConstrained. Seeds 2 and 3 must
// stay the same in both, or they would work on different points and segments.
void BM_TinLoadAndBreaklines(benchmark::State& state)
{
    const CPoint3DArray pts = RandomPoints(100000, 2);
    const CSegment3DArray segs = RandomSegments(static_cast<size_t>(state.range(0)), 3);
    size_t triangles = 0;
    for (auto _ : state) {
        CPoint3DArray in = pts;
        CSegment3DArray s = segs;
        CTinBuilder b;
        b.Load(in, nullptr, 1e-6);
        // The builder is given a copy of the segments, heights included, with both switches on.
        TinBuilderAccess::Intersect(b, s, 1, 1);
        triangles = b.GetNumTriangles();
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}

// Points go in first and the segments follow one by one, the same order of work as in the builder.
// The predicates tag of Cdt lets constraints cross: CGAL then adds a vertex at the crossing, which
// random segments need.
void BM_CgalConstrained(benchmark::State& state)
{
    const std::vector<K::Point_2> pts = Planar(RandomPoints(100000, 2));
    const CSegment3DArray segs = RandomSegments(static_cast<size_t>(state.range(0)), 3);
    size_t triangles = 0;
    for (auto _ : state) {
        Cdt cdt;
        cdt.insert(pts.begin(), pts.end());
        // Only x and y are used, so this side does no work on heights.
        for (const CSegment3D& s : segs)
            cdt.insert_constraint(K::Point_2(s.start.x, s.start.y), K::Point_2(s.end.x, s.end.y));
        triangles = cdt.number_of_faces();
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}

// The insertion alone, on a copy of the loaded TIN.
void BM_TinBreaklineInsertion(benchmark::State& state)
{
    CPoint3DArray pts = RandomPoints(100000, 2);
    const CSegment3DArray segs = RandomSegments(static_cast<size_t>(state.range(0)), 3);
    // Loaded once, before the loop, and then used only as the source of the copies.
    CTinBuilder loaded;
    loaded.Load(pts, nullptr, 1e-6);
    for (auto _ : state) {
        // Insertion changes the TIN, so each iteration needs an untouched one. The clock is
        // stopped because copying a TIN of 100,000 points would otherwise be counted as insertion
        // time.
        state.PauseTiming();
        CTinBuilder b = loaded;
        CSegment3DArray s = segs;
        state.ResumeTiming();
        TinBuilderAccess::Intersect(b, s, 1, 1);
        benchmark::DoNotOptimize(b.GetNumTriangles());
    }
    // Counts segments, not points, so the rate reads as segments per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The argument is the number of points. Rates are taken from wall clock time instead of processor
// time, on both sides.
BENCHMARK(BM_TinLoad)->Arg(100000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalDelaunay)->Arg(100000)->Arg(1000000)->Arg(3000000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Here and in the next two the argument is the number of segments; the points stay at 100,000.
BENCHMARK(BM_TinLoadAndBreaklines)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalConstrained)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TinBreaklineInsertion)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
