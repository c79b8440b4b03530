// The clean and the polygon build checked against GEOS on random input:
// the noding's total length and node degrees, the faces' count and areas.
#include <gtest/gtest.h>
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Topologia.h"

namespace {

// Holds one GEOS context for the length of a test. Geometries made with the handle must be
// destroyed before this object goes out of scope, because the destructor ends the context they
// belong to.
struct Geos {
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
};

// Copies each arc into a line string of one multilinestring. Ownership moves upward: a line takes
// its coordinate sequence and the collection takes the lines, so the caller destroys just the
// returned geometry.
GEOSGeometry* Lines(GEOSContextHandle_t ctx, const CListaArchi& arcs)
{
    std::vector<GEOSGeometry*> lines;
    // List elements count from 1, while the X and Y arrays of an arc count from 0.
    for (int i = 1; i <= arcs.GetSize(); ++i) {
        const CArco& a = *arcs.GetElemento(i);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(a.NumVertici), 2);
        for (int k = 0; k < a.NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), a.X[k], a.Y[k]);
        lines.push_back(GEOSGeom_createLineString_r(ctx, seq));
    }
    return GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, lines.data(), static_cast<unsigned>(lines.size()));
}

// Degree of every node with a degree other than two, as a histogram.
std::map<int, int> Degrees(const std::vector<std::pair<double, double>>& ends)
{
    // Ends are keyed by coordinates rounded to a millionth, so that rounding noise does not split
    // a node: 12.3456784 and 12.3456781 both give 12345678.
    std::map<std::pair<long long, long long>, int> count;
    for (const auto& [x, y] : ends) ++count[{std::llround(x * 1e6), std::llround(y * 1e6)}];
    std::map<int, int> histogram;
    // A node of degree two is just a point where one line passes into the next. GEOSLineMerge
    // joins lines there and the clean need not, so counting such nodes would compare how chains
    // are cut, not how they cross.
    for (const auto& [p, d] : count)
        if (d != 2) ++histogram[d];
    return histogram;
}

// Makes n arcs of two vertices. Starts fall in a square of side 100 and each offset lies between
// (0 - 50) * 0.6 = -30 and (100 - 50) * 0.6 = 30, so arcs may reach from -30 to 130.
std::unique_ptr<CListaArchi> RandomSegments(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 100);
    auto list = std::make_unique<CListaArchi>();
    list->SvuotaCampi();
    for (int i = 0; i < n; ++i) {
        auto a = std::make_unique<CArco>();
        a->Alloca(2, 0, 0);
        const double x = u(rng), y = u(rng);
        a->SetVertice(1, x, y);
        a->SetVertice(2, x + (u(rng) - 50) * 0.6, y + (u(rng) - 50) * 0.6);
        a->CalcolaEstensione();
        list->Aggiungi(std::move(a));
    }
    // The list's extent is taken once all arcs are in, each with its own extent already computed.
    list->Estensione.DaLista(*list);
    return list;
}

}  // namespace

TEST(GeosCrossCheck, CleanMatchesNodingAndBuildMatchesPolygonize)
{
    SetTolleranza(1e-5);
    Geos g;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        auto arcs = RandomSegments(seed, 120);
        // GEOS gets its copy before the clean, which changes the arcs in place; taken later, the
        // copy would test the clean against its own output.
        GEOSGeometry* input = Lines(g.ctx, *arcs);
        GEOSGeometry* noded = GEOSNode_r(g.ctx, input);
        GEOSGeometry* merged = GEOSLineMerge_r(g.ctx, noded);

        TopoPuliziaGeometria(*arcs, 0, nullptr);
        double ours = 0, theirs = 0;
        std::vector<std::pair<double, double>> ourEnds, theirEnds;
        for (int i = 1; i <= arcs->GetSize(); ++i) {
            const CArco& a = *arcs->GetElemento(i);
            ours += a.CalcolaLunghezza();
            // Each arc adds both its ends, so the number of times a point occurs is the degree of
            // that node.
            ourEnds.push_back({a.X.front(), a.Y.front()});
            ourEnds.push_back({a.X.back(), a.Y.back()});
        }
        GEOSLength_r(g.ctx, merged, &theirs);
        for (int k = 0; k < GEOSGetNumGeometries_r(g.ctx, merged); ++k) {
            const GEOSGeometry* line = GEOSGetGeometryN_r(g.ctx, merged, k);
            // The line and its sequence are borrowed from merged and must not be destroyed here.
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.ctx, line);
            unsigned size = 0;
            GEOSCoordSeq_getSize_r(g.ctx, seq, &size);
            double x, y;
            GEOSCoordSeq_getXY_r(g.ctx, seq, 0, &x, &y);
            theirEnds.push_back({x, y});
            GEOSCoordSeq_getXY_r(g.ctx, seq, size - 1, &x, &y);
            theirEnds.push_back({x, y});
        }
        // The tolerance is relative: a total length of 3000 may differ by 0.003.
        EXPECT_NEAR(ours, theirs, 1e-6 * theirs);
        EXPECT_EQ(Degrees(ourEnds), Degrees(theirEnds));

        // Faces of the cleaned arcs.
        GEOSGeometry* cleaned = Lines(g.ctx, *arcs);
        // Polygonizing needs lines that meet only at their ends. The cleaned arcs are used for
        // both builders, so a difference in faces comes from the building and not from the noding.
        const GEOSGeometry* parts[] = {cleaned};
        GEOSGeometry* faces = GEOSPolygonize_r(g.ctx, parts, 1);
        std::vector<double> theirAreas;
        for (int k = 0; k < GEOSGetNumGeometries_r(g.ctx, faces); ++k) {
            double area = 0;
            GEOSArea_r(g.ctx, GEOSGetGeometryN_r(g.ctx, faces, k), &area);
            theirAreas.push_back(area);
        }
        CListaPoligoni polygons;
        TopoCostruisciPoligoni(*arcs, 0, 0, polygons);
        std::vector<double> ourAreas;
        for (int i = 1; i <= polygons.GetSize(); ++i) ourAreas.push_back(polygons.GetElemento(i)->CalcolaArea());
        // The two builders may list faces in different orders, so areas are paired by rank.
        std::sort(ourAreas.begin(), ourAreas.end());
        std::sort(theirAreas.begin(), theirAreas.end());
        ASSERT_EQ(ourAreas.size(), theirAreas.size());
        // The added 1 keeps the tolerance from vanishing on slivers: a face of area 500 is allowed
        // 0.000501, one of area 0 still 0.000001.
        for (size_t k = 0; k < ourAreas.size(); ++k) EXPECT_NEAR(ourAreas[k], theirAreas[k], 1e-6 * (1 + theirAreas[k]));

        for (GEOSGeometry* geom : {input, noded, merged, cleaned, faces}) GEOSGeom_destroy_r(g.ctx, geom);
    }
}

// Here the arcs go to the build without a clean first. The 21 horizontal and 21 vertical lines
// cross at shared vertices but are not split there, so the build has to cut them to find the 400
// cells.
TEST(GeosCrossCheck, GridOfSquaresBuildsEveryCell)
{
    SetTolleranza(1e-5);
    const int n = 20;
    CListaArchi arcs;
    arcs.SvuotaCampi();
    for (int k = 0; k <= n; ++k) {
        for (bool horizontal : {true, false}) {
            auto a = std::make_unique<CArco>();
            a->Alloca(n + 1, 0, 0);
            // With k = 3 the horizontal arc runs (0,3), (1,3) to (20,3) and the vertical one
            // (3,0), (3,1) to (3,20). SetVertice counts from 1, hence i + 1.
            for (int i = 0; i <= n; ++i) a->SetVertice(i + 1, horizontal ? i : k, horizontal ? k : i);
            a->CalcolaEstensione();
            arcs.Aggiungi(std::move(a));
        }
    }
    arcs.Estensione.DaLista(arcs);
    CListaPoligoni polygons;
    polygons.CostruisciDaArchi(arcs, 0, 0);
    ASSERT_EQ(polygons.GetSize(), n * n);
    double total = 0;
    for (int i = 1; i <= polygons.GetSize(); ++i) total += polygons.GetElemento(i)->CalcolaArea();
    // The sum catches a wrong face that the count would miss: 399 cells plus the outer square
    // would also be 400 faces, but with a total of 799.
    EXPECT_NEAR(total, n * n, 1e-9);
}

#include "Buffer.h"

namespace {

// Makes a closed ring around a centre, with radii between 0.7 r and r. The angle moves in one
// direction only, so the ring goes round once and does not cross itself, however the radii vary.
std::unique_ptr<CPoligono> Blob(double cx, double cy, double r, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    auto p = std::make_unique<CPoligono>();
    std::vector<std::pair<double, double>> pts;
    for (int k = 0; k < n; ++k) {
        const double a = -2 * M_PI * k / n;  // clockwise
        const double rr = r * wobble(rng);
        pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    for (const auto& [x, y] : pts) p->Aggiungi(x, y);
    // The first point is repeated from its stored values, so the ring closes exactly, as a GEOS
    // linear ring requires; computing it again at a full turn could differ in the last bits.
    p->Aggiungi(pts.front().first, pts.front().second);
    p->CalcolaEstensione();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    return p;
}

// Converts a polygon with its holes. The result owns the shell and the hole rings, so destroying
// it frees them all.
GEOSGeometry* ToGeos(GEOSContextHandle_t ctx, const CPoligono& p)
{
    auto ring = [&](const CPoligono& r) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.NumVertici), 2);
        for (int k = 0; k < r.NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), r.X[k], r.Y[k]);
        return GEOSGeom_createLinearRing_r(ctx, seq);
    };
    std::vector<GEOSGeometry*> holes;
    for (int h = 1; h <= p.NumeroBuchi(); ++h) holes.push_back(ring(*p.GetBuco(h)));
    return GEOSGeom_createPolygon_r(ctx, ring(p), holes.data(), static_cast<unsigned>(holes.size()));
}

// Adds up the pieces one by one, so it equals the covered area only when they do not overlap.
double Area(const CListaPoligoni& list)
{
    double a = 0;
    for (int i = 1; i <= list.GetSize(); ++i) a += list.GetElemento(i)->CalcolaArea();
    return a;
}

}  // namespace

TEST(GeosCrossCheck, OverlayAndBufferAreas)
{
    SetTolleranza(1e-5);
    Geos g;
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        CListaPoligoni a, b, both;
        a.Aggiungi(Blob(0, 0, 10, 40, seed));
        // The centres are about 6.7 apart and the radii at least 7 and 6.3, so the blobs overlap
        // for every seed and the relative tolerance below never shrinks to zero.
        b.Aggiungi(Blob(6, 3, 9, 37, seed + 100));
        OverlayPoligoni(a, b, 1e-6, both);
        GEOSGeometry* ga = ToGeos(g.ctx, *a.GetElemento(1));
        GEOSGeometry* gb = ToGeos(g.ctx, *b.GetElemento(1));
        GEOSGeometry* gi = GEOSIntersection_r(g.ctx, ga, gb);
        double expected = 0;
        GEOSArea_r(g.ctx, gi, &expected);
        EXPECT_NEAR(Area(both), expected, 1e-6 * expected);

        // A grown polygon against GEOS's round buffer with the same segments
        // per quadrant: the difference is bounded by the chord error.
        const double d = 2, step = 10;
        CListaPoligoni grown;
        ASSERT_TRUE(GeneraBuffer(nullptr, nullptr, &a, d, step, 1e-6, BufferGrow, grown));
        GEOSBufferParams* params = GEOSBufferParams_create_r(g.ctx);
        // A step of 10 degrees gives 90 / 10 = 9 segments per quadrant.
        GEOSBufferParams_setQuadrantSegments_r(g.ctx, params, static_cast<int>(90 / step));
        GEOSGeometry* gbuf = GEOSBufferWithParams_r(g.ctx, ga, params, d);
        double theirs = 0, perimeter = 0;
        GEOSArea_r(g.ctx, gbuf, &theirs);
        GEOSLength_r(g.ctx, gbuf, &perimeter);
        // A chord over 10 degrees leaves an arc of radius 2 by at most 2 * (1 - cos 5°), about
        // 0.0076. Taken along the whole outline this is an upper bound: a perimeter of 70 allows
        // about 0.53.
        const double chord = perimeter * d * (1 - std::cos(step * M_PI / 180 / 2));
        EXPECT_NEAR(Area(grown), theirs, chord + 1e-6);
        GEOSBufferParams_destroy_r(g.ctx, params);
        for (GEOSGeometry* geom : {ga, gb, gi, gbuf}) GEOSGeom_destroy_r(g.ctx, geom);
    }
}

#include "Qzvector.h"

// From 20,000 segments on the clean works zone by zone over the extent of
// the collection; the arcs come in through the exported collection, which
// must keep that extent current for every arc to meet a zone.
TEST(GeosCrossCheck, LargeCleanThroughTheCollectionNodesLikeGeos)
{
    const int n = 40000;
    std::mt19937 rng(40);
    // The side grows with the root of n, keeping 36 square units per segment: for 40,000 segments
    // it is 200 * 6 = 1200.
    const double side = std::sqrt(static_cast<double>(n)) * 6;
    std::uniform_real_distribution<double> u(0, side), d(-8, 8);
    CVelkArcs arcs;
    CArray<double> X, Y;
    CUIntArray counts;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        // Coordinates of all arcs lie end to end in X and Y, and counts tells how many belong to
        // each arc: here two, so 40,000 arcs take 80,000 entries.
        X.Add(x), Y.Add(y), X.Add(x + d(rng)), Y.Add(y + d(rng));
        counts.Add(2);
    }
    arcs.Add(X, Y, counts);
    const CEstensione& e = arcs.Lista()->Estensione;
    ASSERT_FALSE(e.IsVuota());

    Geos g;
    GEOSGeometry* input = Lines(g.ctx, *arcs.Lista());
    GEOSGeometry* noded = GEOSNode_r(g.ctx, input);
    // The pieces are counted without a line merge, since the clean's arcs are compared with them
    // one for one.
    const int expected = GEOSGetNumGeometries_r(g.ctx, noded);
    double theirLength = 0;
    GEOSLength_r(g.ctx, noded, &theirLength);
    GEOSGeom_destroy_r(g.ctx, noded);
    GEOSGeom_destroy_r(g.ctx, input);
    ASSERT_GT(expected, n + n / 2);  // the segments do cross

    // The clean replaces the arcs in the collection, so the GEOS figures had to be taken before
    // it.
    ASSERT_EQ(arcs.Clean(1e-6, 0), 1);
    EXPECT_EQ(arcs.GetSize(), expected);
    double ours = 0;
    for (int i = 1; i <= arcs.GetSize(); ++i) ours += arcs.Lista()->GetElemento(i)->CalcolaLunghezza();
    EXPECT_NEAR(ours, theirLength, 1e-9 * theirLength);
}
