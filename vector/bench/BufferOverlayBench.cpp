// Buffers of 1,000 arcs and of 1,000 polygons, and the intersection of two
// layers of 1,000 polygons, each beside GEOS doing the same on the same
// input (buffers with the same segments per quadrant).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "Buffer.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "Topologia.h"

namespace {

using Line = std::vector<std::pair<double, double>>;

// Our buffers take this angle directly, while GEOS takes 90 / kStep cut down to an int. A step
// that does not divide 90 would break the match: 12 gives 7.5, which becomes 7 segments.
constexpr double kStep = 10;  // degrees per buffer segment: 9 per quadrant

// Random walks of five vertices.
std::vector<Line> Walks(int n)
{
    // The fixed seed makes every call with the same n return the same walks, which is how the GEOS
    // benchmarks get the input of ours without sharing data.
    std::mt19937 rng(5);
    // The square grows with n, so the density stays at one walk per 100 square units: n = 1000
    // gives a side of about 316.
    const double side = std::sqrt(static_cast<double>(n)) * 10;
    std::uniform_real_distribution<double> u(0, side), d(-3, 3);
    std::vector<Line> out;
    for (int i = 0; i < n; ++i) {
        Line l{{u(rng), u(rng)}};
        // Each vertex moves at most 3 per axis from the one before, so a walk can leave the square
        // by up to 12 on an axis.
        for (int k = 0; k < 4; ++k) l.push_back({l.back().first + d(rng), l.back().second + d(rng)});
        out.push_back(l);
    }
    return out;
}

// Star-shaped rings of 16 vertices on a square lattice of spacing 10,
// closed, clockwise; offset moves the lattice.
std::vector<Line> Blobs(int n, double offset, unsigned seed)
{
    std::mt19937 rng(seed);
    // Radii stay below 5, half the lattice spacing, so rings of one layer never overlap each
    // other.
    std::uniform_real_distribution<double> r(3.5, 5);
    // Rounded up so that the lattice has room for all n rings: n = 1000 gives 32 columns, and the
    // last row holds only 8.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    std::vector<Line> out;
    for (int i = 0; i < n; ++i) {
        // Rings fill the lattice row by row: with side 32, ring 33 is in column 1 of row 1,
        // centred on (10, 10) before the offset.
        const double cx = (i % side) * 10 + offset, cy = (i / side) * 10 + offset;
        Line l;
        for (int k = 0; k < 16; ++k) {
            // The minus sign makes the ring clockwise: k = 4 is -90 degrees, the point straight
            // below the centre.
            const double a = -2 * M_PI * k / 16, rr = r(rng);
            l.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        }
        // The first vertex is copied, not computed again as k = 16, because a new radius would be
        // drawn and the ring would not close. The line ends up with 17 points.
        l.push_back(l.front());
        out.push_back(l);
    }
    return out;
}

// Fills list with one arc per line. SetVertice counts vertices from 1, hence the k + 1.
void ToList(const std::vector<Line>& lines, CListaArchi& list)
{
    list.SvuotaCampi();
    for (const Line& l : lines) {
        auto a = std::make_unique<CArco>();
        a->Alloca(static_cast<int>(l.size()), 0, 0);
        for (size_t k = 0; k < l.size(); ++k) a->SetVertice(static_cast<int>(k) + 1, l[k].first, l[k].second);
        a->CalcolaEstensione();
        // The list's extent must grow before the arc is handed over, because the move on the next
        // line leaves the pointer null.
        list.Estensione.Estendi(*a);
        list.Aggiungi(std::move(a));
    }
}

// Fills list with one polygon per closed ring. The label point and the area are computed here and
// stored in the polygon's fields by hand; the list's extent is taken once, after the last ring is
// in.
void ToList(const std::vector<Line>& rings, CListaPoligoni& list)
{
    list.SvuotaCampi();
    for (const Line& l : rings) {
        auto p = std::make_unique<CPoligono>();
        for (const auto& [x, y] : l) p->Aggiungi(x, y);
        p->CalcolaEstensione();
        double lx, ly;
        p->CalcolaPuntoEtichetta(lx, ly);
        p->PuntoEtichetta = {lx, ly};
        p->Superficie = p->CalcolaArea();
        list.Aggiungi(std::move(p));
    }
    list.Estensione.DaLista(list);
}

// Copies the points into a new two-dimensional sequence, indexed from 0. The geometry created from
// it takes ownership, so callers do not destroy it.
GEOSCoordSequence* Sequence(GEOSContextHandle_t ctx, const Line& l)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(l.size()), 2);
    for (size_t k = 0; k < l.size(); ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), l[k].first, l[k].second);
    return seq;
}

// The collection takes over the line strings but not the array holding them, so the vector may go
// out of scope and destroying the collection frees every part.
GEOSGeometry* MultiLine(GEOSContextHandle_t ctx, const std::vector<Line>& lines)
{
    std::vector<GEOSGeometry*> parts;
    for (const Line& l : lines) parts.push_back(GEOSGeom_createLineString_r(ctx, Sequence(ctx, l)));
    return GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
}

// Each ring becomes a shell without holes. GEOS accepts a linear ring only if its last point
// equals the first, which the closing point from Blobs provides.
GEOSGeometry* MultiPolygon(GEOSContextHandle_t ctx, const std::vector<Line>& rings)
{
    std::vector<GEOSGeometry*> parts;
    for (const Line& l : rings)
        parts.push_back(GEOSGeom_createPolygon_r(ctx, GEOSGeom_createLinearRing_r(ctx, Sequence(ctx, l)), nullptr, 0));
    return GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOLYGON, parts.data(), static_cast<unsigned>(parts.size()));
}

// Sums areas computed afresh from the vertices instead of the stored Superficie. Elements are
// numbered from 1 to GetSize() inclusive.
double Area(const CListaPoligoni& list)
{
    double a = 0;
    for (int i = 1; i <= list.GetSize(); ++i) a += list.GetElemento(i)->CalcolaArea();
    return a;
}

void BM_BufferArcs(benchmark::State& state)
{
    // The tolerance is set through a free function and not on a list, so each benchmark of our
    // library sets it itself and does not depend on which one ran before.
    SetTolleranza(1e-5);
    CListaArchi arcs;
    ToList(Walks(static_cast<int>(state.range(0))), arcs);
    for (auto _ : state) {
        CListaPoligoni out;
        GeneraBuffer(nullptr, &arcs, nullptr, 2, kStep, 1e-6, BufferGrow, out);
        // Each pass overwrites the counters, so the report shows the last one. Summing the area is
        // inside the timed loop here and in the GEOS benchmark alike.
        state.counters["polygons"] = out.GetSize();
        state.counters["area"] = Area(out);
    }
}
BENCHMARK(BM_BufferArcs)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GeosBufferArcs(benchmark::State& state)
{
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSGeometry* all = MultiLine(ctx, Walks(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        GEOSGeometry* b = GEOSBuffer_r(ctx, all, 2, static_cast<int>(90 / kStep));
        double area = 0;
        GEOSArea_r(ctx, b, &area);
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, b);
        state.counters["area"] = area;
        GEOSGeom_destroy_r(ctx, b);
    }
    // Geometries are destroyed before the context they were created with is finished.
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosBufferArcs)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BufferPolygons(benchmark::State& state)
{
    SetTolleranza(1e-5);
    CListaPoligoni polygons;
    ToList(Blobs(static_cast<int>(state.range(0)), 0, 6), polygons);
    for (auto _ : state) {
        CListaPoligoni out;
        // Facing vertices of lattice neighbours are at most 10 - 3.5 - 3.5 = 3 apart, the reach of
        // two buffers of 1.5, so neighbours generally merge and far fewer polygons come out than
        // went in.
        GeneraBuffer(nullptr, nullptr, &polygons, 1.5, kStep, 1e-6, BufferGrow, out);
        state.counters["polygons"] = out.GetSize();
        state.counters["area"] = Area(out);
    }
}
BENCHMARK(BM_BufferPolygons)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GeosBufferPolygons(benchmark::State& state)
{
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSGeometry* all = MultiPolygon(ctx, Blobs(static_cast<int>(state.range(0)), 0, 6));
    for (auto _ : state) {
        GEOSGeometry* b = GEOSBuffer_r(ctx, all, 1.5, static_cast<int>(90 / kStep));
        double area = 0;
        GEOSArea_r(ctx, b, &area);
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, b);
        state.counters["area"] = area;
        GEOSGeom_destroy_r(ctx, b);
    }
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosBufferPolygons)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_IntersectPolygons(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const int n = static_cast<int>(state.range(0));
    CListaPoligoni a, b;
    ToList(Blobs(n, 0, 7), a);
    // Offset 5 puts these centres midway between four rings of the first layer, about 7.07 from
    // each. With radii between 3.5 and 5, the overlaps lie along the diagonals; the other seed
    // gives other shapes.
    ToList(Blobs(n, 5, 8), b);
    for (auto _ : state) {
        CListaPoligoni out;
        OverlayPoligoni(a, b, 1e-6, out);
        state.counters["polygons"] = out.GetSize();
        state.counters["area"] = Area(out);
    }
}
BENCHMARK(BM_IntersectPolygons)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GeosIntersectPolygons(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSGeometry* a = MultiPolygon(ctx, Blobs(n, 0, 7));
    GEOSGeometry* b = MultiPolygon(ctx, Blobs(n, 5, 8));
    for (auto _ : state) {
        GEOSGeometry* both = GEOSIntersection_r(ctx, a, b);
        double area = 0;
        GEOSArea_r(ctx, both, &area);
        state.counters["polygons"] = GEOSGetNumGeometries_r(ctx, both);
        state.counters["area"] = area;
        GEOSGeom_destroy_r(ctx, both);
    }
    GEOSGeom_destroy_r(ctx, a);
    GEOSGeom_destroy_r(ctx, b);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosIntersectPolygons)->Arg(1000)->Unit(benchmark::kMillisecond);

// The pieces of n random arcs inside n polygons (the line drapes' overlay),
// beside GEOS intersecting the same lines with the union of the polygons.
void BM_OverlayArcs(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const int n = static_cast<int>(state.range(0));
    CListaArchi arcs;
    ToList(Walks(n), arcs);
    CListaPoligoni polygons;
    // Both inputs cover nearly the same ground: for n = 5000 the walks start in a square of side
    // 707, and the lattice has 71 columns spaced 10 apart.
    ToList(Blobs(n, 0, 9), polygons);
    for (auto _ : state) {
        CListaArchi out;
        out.SvuotaCampi();
        OverlayArchi(arcs, polygons, 1e-6, out);
        double length = 0;
        for (const auto& a : out.Elementi) length += a->CalcolaLunghezza();
        state.counters["pieces"] = out.GetSize();
        state.counters["length"] = length;
    }
}
BENCHMARK(BM_OverlayArcs)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_GeosOverlayArcs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSGeometry* lines = MultiLine(ctx, Walks(n));
    GEOSGeometry* blobs = MultiPolygon(ctx, Blobs(n, 0, 9));
    for (auto _ : state) {
        // The union is made anew in every pass, so its cost counts towards the GEOS time, just as
        // our overlay is handed the separate polygons each time.
        GEOSGeometry* area = GEOSUnaryUnion_r(ctx, blobs);
        GEOSGeometry* inside = GEOSIntersection_r(ctx, lines, area);
        double length = 0;
        GEOSLength_r(ctx, inside, &length);
        state.counters["pieces"] = GEOSGetNumGeometries_r(ctx, inside);
        state.counters["length"] = length;
        GEOSGeom_destroy_r(ctx, inside);
        GEOSGeom_destroy_r(ctx, area);
    }
    GEOSGeom_destroy_r(ctx, lines);
    GEOSGeom_destroy_r(ctx, blobs);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosOverlayArcs)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
