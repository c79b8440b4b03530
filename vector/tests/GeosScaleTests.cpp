// Cross-checks with GEOS at real sizes, on random and on grid-aligned
// input (a lattice with repeated and overlapping edges, and the contours
// gdal_contour draws from a generated terrain): polygon building against
// noding and polygonizing, the dissolve against the union, the overlay
// against the intersection, the arc buffer against GEOS's buffer; areas,
// piece counts and validity.
#include <gtest/gtest.h>
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Buffer.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "RunCommand.h"
#include "ShapefileTopologia.h"
#include "Topologia.h"

namespace fs = std::filesystem;

namespace {

using Line = std::vector<std::pair<double, double>>;

struct Geos {
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
};

GEOSGeometry* LineOf(GEOSContextHandle_t ctx, const std::vector<double>& x, const std::vector<double>& y, int n)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(n), 2);
    for (int k = 0; k < n; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), x[k], y[k]);
    return GEOSGeom_createLineString_r(ctx, seq);
}

GEOSGeometry* Lines(GEOSContextHandle_t ctx, const CListaArchi& arcs)
{
    std::vector<GEOSGeometry*> parts;
    for (const auto& a : arcs.Elementi)
        if (a->NumVertici >= 2) parts.push_back(LineOf(ctx, a->X, a->Y, a->NumVertici));
    return GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
}

GEOSGeometry* PolygonOf(GEOSContextHandle_t ctx, const CPoligono& p)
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

GEOSGeometry* Collection(GEOSContextHandle_t ctx, const CListaPoligoni& list)
{
    std::vector<GEOSGeometry*> parts;
    for (const auto& p : list.Elementi) parts.push_back(PolygonOf(ctx, *p));
    return GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size()));
}

double AreaOf(GEOSContextHandle_t ctx, const GEOSGeometry* g)
{
    double a = 0;
    GEOSArea_r(ctx, g, &a);
    return a;
}

// Valid for GEOS, or valid but for one thing: where a face wraps round a
// region that touches it at a single node, the builder walks one ring
// through that node twice instead of making a hole that touches the shell.
// GEOS calls that ring self-intersecting; it is a touch, not a crossing, so
// GEOS's repair keeps the area.
bool ValidOrSelfTouching(GEOSContextHandle_t ctx, const CPoligono& p)
{
    GEOSGeometry* gp = PolygonOf(ctx, p);
    bool ok = GEOSisValid_r(ctx, gp) == 1;
    if (!ok) {
        char* reason = GEOSisValidReason_r(ctx, gp);
        const bool touching = std::string(reason).rfind("Ring Self-intersection", 0) == 0;
        GEOSFree_r(ctx, reason);
        GEOSGeometry* repaired = GEOSMakeValid_r(ctx, gp);
        const double area = p.CalcolaArea();
        ok = touching && std::fabs(AreaOf(ctx, repaired) - area) <= 1e-9 * (1 + area);
        GEOSGeom_destroy_r(ctx, repaired);
    }
    GEOSGeom_destroy_r(ctx, gp);
    return ok;
}

void Add(CListaArchi& arcs, const Line& l)
{
    auto a = std::make_unique<CArco>();
    a->Alloca(static_cast<int>(l.size()), 0, 0);
    for (size_t k = 0; k < l.size(); ++k) a->SetVertice(static_cast<int>(k) + 1, l[k].first, l[k].second);
    a->CalcolaEstensione();
    arcs.Estensione.Estendi(*a);
    arcs.Aggiungi(std::move(a));
}

// Builds polygons from the arcs and compares them with GEOS polygonizing
// the noded input: face count, every area (sorted), validity.
void BuildLikePolygonize(CListaArchi& arcs, int minimumFaces)
{
    Geos g;
    GEOSGeometry* input = Lines(g.ctx, arcs);
    GEOSGeometry* noded = GEOSNode_r(g.ctx, input);
    const GEOSGeometry* parts[] = {noded};
    GEOSGeometry* faces = GEOSPolygonize_r(g.ctx, parts, 1);
    std::vector<double> theirs;
    for (int k = 0; k < GEOSGetNumGeometries_r(g.ctx, faces); ++k)
        theirs.push_back(AreaOf(g.ctx, GEOSGetGeometryN_r(g.ctx, faces, k)));

    CListaPoligoni polygons;
    polygons.CostruisciDaArchi(arcs, 0, 0);
    std::vector<double> ours;
    int invalid = 0;
    for (const auto& p : polygons.Elementi) {
        ours.push_back(p->CalcolaArea());
        if (!ValidOrSelfTouching(g.ctx, *p)) ++invalid;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_GE(static_cast<int>(theirs.size()), minimumFaces);
    EXPECT_EQ(invalid, 0);
    ASSERT_EQ(ours.size(), theirs.size());
    double total = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
        EXPECT_NEAR(ours[k], theirs[k], 1e-6 * (1 + theirs[k])) << "face " << k;
        total += theirs[k];
    }
    for (GEOSGeometry* geom : {input, noded, faces}) GEOSGeom_destroy_r(g.ctx, geom);
}

}  // namespace

TEST(GeosAtScale, RandomSegmentsBuildLikePolygonize)
{
    SetTolleranza(1e-6);
    // From 20,000 segments the clean works zone by zone, keeping attributes.
    for (int n : {1000, 10000, 22000}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(static_cast<unsigned>(n));
        const double side = std::sqrt(static_cast<double>(n)) * 2.5;
        std::uniform_real_distribution<double> u(0, side), d(-6, 6);
        CListaArchi arcs;
        arcs.SvuotaCampi();
        for (int i = 0; i < n; ++i) {
            const double x = u(rng), y = u(rng);
            Add(arcs, {{x, y}, {x + d(rng), y + d(rng)}});
        }
        BuildLikePolygonize(arcs, n / 10);
    }
}

// A lattice whose edges come in twice, as unit segments and as long lines
// (collinear overlaps), with diagonals through some cells: many segments
// share each coordinate.
TEST(GeosAtScale, GridAlignedLatticeBuildsLikePolygonize)
{
    SetTolleranza(1e-6);
    const int n = 60;
    CListaArchi arcs;
    arcs.SvuotaCampi();
    for (int k = 0; k <= n; ++k) {
        Add(arcs, {{0, k}, {n, k}});
        Add(arcs, {{k, 0}, {k, n}});
        for (int i = 0; i < n; ++i) {
            Add(arcs, {{i, k}, {i + 1, k}});
            Add(arcs, {{k, i + 1}, {k, i}});
        }
    }
    for (int i = 0; i < n; i += 3) Add(arcs, {{i, 0}, {i + 3, 3}});
    ASSERT_GT(arcs.NumeroSegmenti(), 7000);
    BuildLikePolygonize(arcs, n * n);
}

// Contours of a generated terrain, drawn by gdal_contour, framed by the
// terrain's border.
TEST(GeosAtScale, ContoursFromGdalBuildLikePolygonize)
{
    SetTolleranza(1e-6);
    const fs::path dir = fs::temp_directory_path() / ("vector-contours-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int cells = 200;
    {
        std::ofstream dem(dir / "dem.asc");
        dem << "ncols " << cells << "\nnrows " << cells << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
        for (int r = 0; r < cells; ++r) {
            for (int c = 0; c < cells; ++c) {
                const double x = c + 0.5, y = cells - r - 0.5;
                const double z = 60 * std::exp(-((x - 70) * (x - 70) + (y - 80) * (y - 80)) / 900) +
                                 45 * std::exp(-((x - 140) * (x - 140) + (y - 130) * (y - 130)) / 1400) +
                                 8 * std::sin(x / 9) * std::cos(y / 11);
                dem << z << (c + 1 < cells ? ' ' : '\n');
            }
        }
    }
    const std::string out = (dir / "contours.shp").string();
    vortana::test::RunCommand("gdal_contour -q -i 5 " + (dir / "dem.asc").string() + " " + out + " 2>&1");
    CListaArchi arcs;
    ASSERT_EQ(LeggiShapeArchi(out.c_str(), arcs), -1);
    ASSERT_GT(arcs.NumeroSegmenti(), 5000);
    // The border of the cell centres' area, where open contours end.
    Add(arcs, {{0.5, 0.5}, {0.5, cells - 0.5}, {cells - 0.5, cells - 0.5}, {cells - 0.5, 0.5}, {0.5, 0.5}});
    arcs.Estensione.DaLista(arcs);
    BuildLikePolygonize(arcs, 20);
    fs::remove_all(dir);
}

// Touching squares of a lattice, each with a class: the dissolve by class
// gives GEOS's union of each class.
TEST(GeosAtScale, DissolveByCodeMatchesTheUnionOfEachCode)
{
    SetTolleranza(1e-6);
    const int n = 40;
    std::mt19937 rng(3);
    CListaPoligoni polygons;
    polygons.SvuotaCampi();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            auto p = std::make_unique<CPoligono>();
            for (const auto& [x, y] : Line{{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}}) p->Aggiungi(x, y);
            p->CalcolaEstensione();
            double lx, ly;
            p->CalcolaPuntoEtichetta(lx, ly);
            p->PuntoEtichetta = {lx, ly};
            p->Superficie = p->CalcolaArea();
            p->Codice = 1 + static_cast<int>(rng() % 3);
            polygons.Aggiungi(std::move(p));
        }
    Geos g;
    std::vector<double> expectedArea(4, 0);
    std::vector<int> expectedPieces(4, 0);
    for (int code = 1; code <= 3; ++code) {
        std::vector<GEOSGeometry*> parts;
        for (const auto& p : polygons.Elementi)
            if (p->Codice == code) parts.push_back(PolygonOf(g.ctx, *p));
        GEOSGeometry* all = GEOSGeom_createCollection_r(g.ctx, GEOS_GEOMETRYCOLLECTION, parts.data(),
                                                        static_cast<unsigned>(parts.size()));
        GEOSGeometry* u = GEOSUnaryUnion_r(g.ctx, all);
        expectedArea[static_cast<size_t>(code)] = AreaOf(g.ctx, u);
        expectedPieces[static_cast<size_t>(code)] = GEOSGetNumGeometries_r(g.ctx, u);
        GEOSGeom_destroy_r(g.ctx, u);
        GEOSGeom_destroy_r(g.ctx, all);
    }
    ASSERT_EQ(DissolviPoligoni(polygons, -1), -1);
    std::vector<double> area(4, 0);
    std::vector<int> pieces(4, 0);
    for (const auto& p : polygons.Elementi) {
        ASSERT_GE(p->Codice, 1);
        ASSERT_LE(p->Codice, 3);
        area[static_cast<size_t>(p->Codice)] += p->CalcolaArea();
        ++pieces[static_cast<size_t>(p->Codice)];
        EXPECT_TRUE(ValidOrSelfTouching(g.ctx, *p));
    }
    for (int code = 1; code <= 3; ++code) {
        SCOPED_TRACE(code);
        EXPECT_NEAR(area[static_cast<size_t>(code)], expectedArea[static_cast<size_t>(code)], 1e-9 * n * n);
        // GEOS counts the pieces that touch at a corner as one polygon with a
        // pinched ring only when they share an edge: both count connected
        // parts over edges.
        EXPECT_EQ(pieces[static_cast<size_t>(code)], expectedPieces[static_cast<size_t>(code)]);
    }
}

namespace {

Line Blob(std::mt19937& rng, double cx, double cy, double r, int n)
{
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    Line l;
    for (int k = 0; k < n; ++k) {
        const double a = -2 * M_PI * k / n;
        const double rr = r * wobble(rng);
        l.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    l.push_back(l.front());
    return l;
}

void AddPolygon(CListaPoligoni& list, const Line& l)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : l) p->Aggiungi(x, y);
    p->CalcolaEstensione();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    p->Superficie = p->CalcolaArea();
    list.Aggiungi(std::move(p));
}

}  // namespace

// Two layers of 400 polygons on offset lattices: the overlay keeps GEOS's
// intersection, piece by piece.
TEST(GeosAtScale, OverlayOfTwoLayersMatchesTheIntersection)
{
    SetTolleranza(1e-5);
    std::mt19937 rng(21);
    CListaPoligoni a, b;
    a.SvuotaCampi();
    b.SvuotaCampi();
    for (int i = 0; i < 400; ++i) {
        AddPolygon(a, Blob(rng, (i % 20) * 10, (i / 20) * 10, 5, 16));
        AddPolygon(b, Blob(rng, (i % 20) * 10 + 5, (i / 20) * 10 + 5, 5, 16));
    }
    a.Estensione.DaLista(a);
    b.Estensione.DaLista(b);
    Geos g;
    GEOSGeometry* ga = Collection(g.ctx, a);
    GEOSGeometry* gb = Collection(g.ctx, b);
    GEOSGeometry* ua = GEOSUnaryUnion_r(g.ctx, ga);
    GEOSGeometry* ub = GEOSUnaryUnion_r(g.ctx, gb);
    GEOSGeometry* both = GEOSIntersection_r(g.ctx, ua, ub);
    const double expected = AreaOf(g.ctx, both);
    const int expectedPieces = GEOSGetNumGeometries_r(g.ctx, both);

    CListaPoligoni out;
    OverlayPoligoni(a, b, 1e-6, out);
    double area = 0;
    for (const auto& p : out.Elementi) area += p->CalcolaArea();
    EXPECT_NEAR(area, expected, 1e-9 * expected);
    // The blobs of one layer do not overlap each other: every piece of the
    // intersection is a face of its own.
    EXPECT_EQ(out.GetSize(), expectedPieces);
    GEOSGeometry* ours = Collection(g.ctx, out);
    GEOSGeometry* oursUnion = GEOSUnaryUnion_r(g.ctx, ours);
    EXPECT_NEAR(AreaOf(g.ctx, oursUnion), expected, 1e-9 * expected);
    for (GEOSGeometry* geom : {ga, gb, ua, ub, both, ours, oursUnion}) GEOSGeom_destroy_r(g.ctx, geom);
}

// The buffer of 1,000 random arcs against GEOS's with the same segments per
// quadrant: the areas differ by the chord error at most, the pieces agree,
// every piece is valid.
TEST(GeosAtScale, ArcBufferMatchesGeos)
{
    SetTolleranza(1e-5);
    std::mt19937 rng(31);
    const int n = 1000;
    const double side = std::sqrt(static_cast<double>(n)) * 10;
    std::uniform_real_distribution<double> u(0, side), d(-3, 3);
    CListaArchi arcs;
    arcs.SvuotaCampi();
    for (int i = 0; i < n; ++i) {
        Line l{{u(rng), u(rng)}};
        for (int k = 0; k < 4; ++k) l.push_back({l.back().first + d(rng), l.back().second + d(rng)});
        Add(arcs, l);
    }
    const double distance = 2, step = 10;
    CListaPoligoni out;
    ASSERT_TRUE(GeneraBuffer(nullptr, &arcs, nullptr, distance, step, 1e-6, BufferGrow, out));

    Geos g;
    GEOSGeometry* lines = Lines(g.ctx, arcs);
    GEOSGeometry* theirs = GEOSBuffer_r(g.ctx, lines, distance, static_cast<int>(90 / step));
    double perimeter = 0;
    GEOSLength_r(g.ctx, theirs, &perimeter);
    double area = 0;
    int invalid = 0;
    for (const auto& p : out.Elementi) {
        area += p->CalcolaArea();
        GEOSGeometry* gp = PolygonOf(g.ctx, *p);
        if (GEOSisValid_r(g.ctx, gp) != 1) ++invalid;
        GEOSGeom_destroy_r(g.ctx, gp);
    }
    EXPECT_EQ(invalid, 0);
    const double chord = perimeter * distance * (1 - std::cos(step * M_PI / 180 / 2));
    EXPECT_NEAR(area, AreaOf(g.ctx, theirs), chord);
    EXPECT_EQ(out.GetSize(), GEOSGetNumGeometries_r(g.ctx, theirs));
    GEOSGeom_destroy_r(g.ctx, theirs);
    GEOSGeom_destroy_r(g.ctx, lines);
}

// Bad arcs among good ones: coordinates that are not numbers, zero-length
// arcs, a ring that crosses itself. The clean and the build go through,
// the bad arcs make no faces, the good ones build as GEOS says.
TEST(GeosAtScale, BadArcsAmongGoodOnes)
{
    SetTolleranza(1e-6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 100), d(-10, 10);
    CListaArchi arcs, good;
    arcs.SvuotaCampi();
    good.SvuotaCampi();
    for (int i = 0; i < 2000; ++i) {
        const double x = u(rng), y = u(rng);
        const Line l{{x, y}, {x + d(rng), y + d(rng)}};
        Add(arcs, l);
        Add(good, l);
        if (i % 200 == 0) {
            Add(arcs, {{x, y}, {nan, y}});
            Add(arcs, {{nan, nan}, {x, nan}, {x, y}});
            Add(arcs, {{x, y}, {inf, -inf}});
            Add(arcs, {{x, y}, {x, y}});
            Add(arcs, {{x, y}});
        }
    }
    // The bow tie is good input for the build: it makes two faces.
    for (CListaArchi* list : {&arcs, &good}) Add(*list, {{200, 0}, {210, 10}, {210, 0}, {200, 10}, {200, 0}});
    CListaPoligoni expected;
    {
        CListaArchi copy;
        copy = good;
        expected.CostruisciDaArchi(copy, 0, 0);
    }
    CListaPoligoni built;
    built.CostruisciDaArchi(arcs, 0, 0);
    double a = 0, b = 0;
    for (const auto& p : built.Elementi) a += p->CalcolaArea();
    for (const auto& p : expected.Elementi) b += p->CalcolaArea();
    EXPECT_EQ(built.GetSize(), expected.GetSize());
    EXPECT_NEAR(a, b, 1e-9 * b);
    for (const auto& p : built.Elementi)
        for (int k = 0; k < p->NumVertici; ++k) ASSERT_TRUE(std::isfinite(p->X[k]) && std::isfinite(p->Y[k]));
    BuildLikePolygonize(good, 50);
}
