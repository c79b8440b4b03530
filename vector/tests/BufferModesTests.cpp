// The five kinds of polygon buffer of a whole layer, through the exported
// collection, against GEOS computing the same region from its own buffer
// of the layer's rings and the union of its polygons. The layer is made so
// that the bands of neighbours reach into each other's polygons (where a
// band must stop), and holds polygons with holes, polygons that overlap
// and polygons that share an edge.
#include <gtest/gtest.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "Buffer.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "Qzvector.h"

namespace {

using Ring = std::vector<std::pair<double, double>>;

struct Geos {
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
    GEOSGeometry* Own(GEOSGeometry* g)
    {
        owned.push_back(g);
        return g;
    }
    std::vector<GEOSGeometry*> owned;
    void Free()
    {
        for (GEOSGeometry* g : owned) GEOSGeom_destroy_r(ctx, g);
        owned.clear();
    }
};

// Clockwise star-shaped ring of n vertices, radius between 0.7 r and r.
Ring Blob(std::mt19937& rng, double cx, double cy, double r, int n)
{
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    Ring l;
    for (int k = 0; k < n; ++k) {
        const double a = -2 * M_PI * k / n, rr = r * wobble(rng);
        l.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    l.push_back(l.front());
    return l;
}

Ring Box(double x0, double y0, double x1, double y1, bool clockwise)
{
    if (clockwise) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

void AddPolygon(CListaPoligoni& list, const Ring& outer, const std::vector<Ring>& holes = {})
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : outer) p->Aggiungi(x, y);
    for (const Ring& h : holes) {
        auto hole = std::make_unique<CPoligono>();
        for (const auto& [x, y] : h) hole->Aggiungi(x, y);
        hole->CalcolaEstensione();
        p->AggiungiBuco(std::move(hole));
    }
    p->CalcolaEstensione();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    p->Superficie = p->CalcolaArea();
    list.Aggiungi(std::move(p));
}

GEOSGeometry* RingOf(GEOSContextHandle_t ctx, const CPoligono& r)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.NumVertici), 2);
    for (int k = 0; k < r.NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), r.X[k], r.Y[k]);
    return GEOSGeom_createLinearRing_r(ctx, seq);
}

GEOSGeometry* PolygonOf(GEOSContextHandle_t ctx, const CPoligono& p)
{
    std::vector<GEOSGeometry*> holes;
    for (int h = 1; h <= p.NumeroBuchi(); ++h) holes.push_back(RingOf(ctx, *p.GetBuco(h)));
    return GEOSGeom_createPolygon_r(ctx, RingOf(ctx, p), holes.data(), static_cast<unsigned>(holes.size()));
}

GEOSGeometry* Polygons(GEOSContextHandle_t ctx, const CListaPoligoni& list)
{
    std::vector<GEOSGeometry*> parts;
    for (const auto& p : list.Elementi) parts.push_back(PolygonOf(ctx, *p));
    return GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size()));
}

// Every ring of every polygon, outer rings and holes, as lines.
GEOSGeometry* Rings(GEOSContextHandle_t ctx, const CListaPoligoni& list)
{
    std::vector<GEOSGeometry*> parts;
    auto line = [&](const CPoligono& r) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.NumVertici), 2);
        for (int k = 0; k < r.NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), r.X[k], r.Y[k]);
        parts.push_back(GEOSGeom_createLineString_r(ctx, seq));
    };
    for (const auto& p : list.Elementi) {
        line(*p);
        for (int h = 1; h <= p->NumeroBuchi(); ++h) line(*p->GetBuco(h));
    }
    return GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
}

double AreaOf(GEOSContextHandle_t ctx, const GEOSGeometry* g)
{
    double a = 0;
    GEOSArea_r(ctx, g, &a);
    return a;
}

// A lattice of side x side blobs 10 apart of radius up to 5 (neighbours
// 0 to 3 apart), and at its edge: a square with two holes, two squares
// that overlap, two that share an edge.
void Layer(CListaPoligoni& list, int side, bool overlapping)
{
    list.SvuotaCampi();
    std::mt19937 rng(17);
    for (int i = 0; i < side * side; ++i) AddPolygon(list, Blob(rng, (i % side) * 10, (i / side) * 10, 5, 16));
    const double y = side * 10 + 10;
    AddPolygon(list, Box(0, y, 30, y + 20, true), {Box(4, y + 4, 12, y + 16, false), Box(18, y + 4, 26, y + 16, false)});
    if (overlapping) {
        AddPolygon(list, Box(40, y, 52, y + 12, true));
        AddPolygon(list, Box(47, y + 6, 60, y + 18, true));
    }
    AddPolygon(list, Box(70, y, 80, y + 10, true));
    AddPolygon(list, Box(80, y, 90, y + 10, true));
    list.Estensione.DaLista(list);
}

// GEOS's region for a mode: K the buffer of every ring, U the union of the
// polygons.
GEOSGeometry* Expected(Geos& g, int mode, GEOSGeometry* K, GEOSGeometry* U)
{
    switch (mode) {
    case BufferBoth: return GEOSGeom_clone_r(g.ctx, K);
    case BufferInside: return GEOSIntersection_r(g.ctx, U, K);
    case BufferOutside: return GEOSDifference_r(g.ctx, K, U);
    case BufferGrow: return GEOSUnion_r(g.ctx, U, K);
    default: return GEOSDifference_r(g.ctx, U, K);
    }
}

}  // namespace

// Every mode on a lattice of blobs and the hard cases beside it: the area
// of the result and the area where ours and GEOS's differ (either way)
// within what the chords of the round parts and the generalisation before
// the outlining allow (twice the chord's sagitta along the region's edge);
// the outer band, whose fault was to fill other polygons, on 1,000
// polygons and within 0.1 % as well. The result's pieces never overlap.
// The shrink runs without the two overlapping squares: each polygon's
// shrink is made on its own and then joined, so the part of one square
// near the other's edge but far from its own stays, where GEOS's region
// (the union less the band of every ring) leaves it out.
TEST(BufferModes, EachModeOfALayerMatchesGeos)
{
    SetTolleranza(1e-5);
    const double d = 1.5, step = 10;
    const double sagitta = d * (1 - std::cos(step * M_PI / 180 / 2));
    struct Case {
        int mode;
        const char* name;
        int side;
        double relative;  // a bound on top of the chords', 0 for none
        bool overlapping;
    };
    for (const Case c : {Case{BufferBoth, "both", 16, 0, true}, Case{BufferInside, "inside", 16, 0, true},
                         Case{BufferOutside, "outside", 32, 1e-3, true}, Case{BufferGrow, "grow", 16, 0, true},
                         Case{BufferShrink, "shrink", 16, 0, false}}) {
        SCOPED_TRACE(c.name);
        Geos g;
        CListaPoligoni source;
        Layer(source, c.side, c.overlapping);
        GEOSGeometry* U = g.Own(GEOSUnaryUnion_r(g.ctx, g.Own(Polygons(g.ctx, source))));
        GEOSGeometry* K = g.Own(GEOSBuffer_r(g.ctx, g.Own(Rings(g.ctx, source)), d, static_cast<int>(90 / step)));
        GEOSGeometry* expected = g.Own(Expected(g, c.mode, K, U));
        const double want = AreaOf(g.ctx, expected);
        double edge = 0;
        GEOSLength_r(g.ctx, expected, &edge);
        const double chords = 2 * sagitta * edge;

        CVelkPolygons layer;
        Layer(*layer.Lista(), c.side, c.overlapping);
        ASSERT_EQ(layer.Buffer(d, static_cast<_PolygonsBufferMode>(c.mode), step, 1e-6), 1);
        const CListaPoligoni& out = *layer.Lista();
        double area = 0;
        for (const auto& p : out.Elementi) {
            EXPECT_EQ(p->Codice, 1);
            area += p->CalcolaArea();
        }
        GEOSGeometry* oursUnion = g.Own(GEOSUnaryUnion_r(g.ctx, g.Own(Polygons(g.ctx, out))));
        // Pieces that overlapped would count twice in the sum.
        EXPECT_NEAR(AreaOf(g.ctx, oursUnion), area, 1e-9 * area);
        EXPECT_NEAR(area, want, chords);
        const double apart = AreaOf(g.ctx, g.Own(GEOSSymDifference_r(g.ctx, oursUnion, expected)));
        EXPECT_LT(apart, chords);
        if (c.relative > 0) {
            EXPECT_NEAR(area, want, c.relative * want);
            EXPECT_LT(apart, c.relative * want);
        }
        g.Free();
    }
}

// The outer band of polygons closer than twice the distance: the band of
// each stops at the other's edge, so no point strictly inside a source
// polygon is kept, and every point of the band outside them all is.
TEST(BufferModes, OuterBandStopsAtEveryPolygon)
{
    SetTolleranza(1e-5);
    CVelkPolygons layer;
    CListaPoligoni& list = *layer.Lista();
    list.SvuotaCampi();
    AddPolygon(list, Box(0, 0, 10, 10, true));
    AddPolygon(list, Box(11, 0, 21, 10, true));
    AddPolygon(list, Box(0, 11, 10, 21, true));
    list.Estensione.DaLista(list);
    ASSERT_EQ(layer.Buffer(2, BufferOutside, 10, 1e-6), 1);
    auto kept = [&](double x, double y) {
        for (const auto& p : list.Elementi)
            if (PuntoInPoligono(x, y, *p, 1) == kDentro) return true;
        return false;
    };
    struct Probe {
        double x, y;
        bool in;
    };
    for (const Probe p : {Probe{5, 5, false}, Probe{12, 5, false}, Probe{5, 12, false}, Probe{1, 9, false},
                          Probe{10.5, 5, true}, Probe{5, 10.5, true}, Probe{-1, 5, true}, Probe{15, 11.5, true},
                          Probe{15, 13, false}, Probe{-3, 5, false}}) {
        EXPECT_EQ(kept(p.x, p.y), p.in) << p.x << " " << p.y;
    }
    // Area: the outer bands' union (three rounded frames of width 2, gaps
    // of 1 filled) less nothing inside a square.
    Geos g;
    CListaPoligoni sources;
    sources.SvuotaCampi();
    AddPolygon(sources, Box(0, 0, 10, 10, true));
    AddPolygon(sources, Box(11, 0, 21, 10, true));
    AddPolygon(sources, Box(0, 11, 10, 21, true));
    GEOSGeometry* all = g.Own(Polygons(g.ctx, sources));
    GEOSGeometry* U = g.Own(GEOSUnaryUnion_r(g.ctx, all));
    GEOSGeometry* grown = g.Own(GEOSBuffer_r(g.ctx, U, 2, 9));
    GEOSGeometry* band = g.Own(GEOSDifference_r(g.ctx, grown, U));
    double area = 0;
    for (const auto& p : list.Elementi) area += p->CalcolaArea();
    EXPECT_NEAR(area, AreaOf(g.ctx, band), 1e-3 * AreaOf(g.ctx, band));
    g.Free();
}

// A ring that crosses itself (a bow tie) and a polygon of repeated
// vertices: every mode answers with sound polygons or none, never a crash.
TEST(BufferModes, BadPolygonsGiveSoundResults)
{
    SetTolleranza(1e-5);
    for (int mode = BufferBoth; mode <= BufferShrink; ++mode) {
        SCOPED_TRACE(mode);
        CVelkPolygons layer;
        CListaPoligoni& list = *layer.Lista();
        list.SvuotaCampi();
        AddPolygon(list, {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
        AddPolygon(list, {{20, 0}, {20, 0}, {20, 5}, {20, 5}, {25, 5}, {25, 0}, {20, 0}});
        list.Estensione.DaLista(list);
        const int r = layer.Buffer(1, static_cast<_PolygonsBufferMode>(mode), 10, 1e-6);
        EXPECT_EQ(r, layer.GetSize() > 0 ? 1 : 0);
        for (const auto& p : list.Elementi) {
            EXPECT_GT(std::fabs(p->CalcolaArea()), 0);
            for (int k = 0; k < p->NumVertici; ++k) ASSERT_TRUE(std::isfinite(p->X[k]) && std::isfinite(p->Y[k]));
        }
        if (mode == BufferBoth || mode == BufferGrow) {
            EXPECT_EQ(r, 1);
        }
    }
}

// A layer whose first-built ring is a polygon on its own while another
// polygon has a hole: the hole must not take over the first polygon's
// edges when the pieces are joined, or the first polygon's shrink is lost.
TEST(BufferModes, ShrinkKeepsEveryPieceBesideAPolygonWithAHole)
{
    SetTolleranza(1e-5);
    CVelkPolygons layer;
    CListaPoligoni& list = *layer.Lista();
    list.SvuotaCampi();
    AddPolygon(list, Box(0, 0, 4, 4, true));
    AddPolygon(list, Box(10, 0, 30, 20, true), {Box(15, 5, 25, 15, false)});
    list.Estensione.DaLista(list);
    ASSERT_EQ(layer.Buffer(0.5, BufferShrink, 10, 1e-6), 1);
    auto kept = [&](double x, double y) {
        for (const auto& p : list.Elementi)
            if (PuntoInPoligono(x, y, *p, 1) == kDentro) return true;
        return false;
    };
    struct Probe {
        double x, y;
        bool in;
    };
    for (const Probe p : {Probe{2, 2, true}, Probe{0.2, 2, false}, Probe{12, 10, true}, Probe{20, 10, false},
                          Probe{14.8, 10, false}, Probe{20, 17, true}}) {
        EXPECT_EQ(kept(p.x, p.y), p.in) << p.x << " " << p.y;
    }
    EXPECT_EQ(layer.GetSize(), 2);
}
