/*
 * Checks where a polygon's label point is placed, and the two helpers shown with it: scan line
 * crossings and an index of points sorted for range queries on X. Small rings have a known answer,
 * while larger or holed ones are judged by their properties: the point must be inside and well
 * away from the border. The last argument of PuntoEtichettaPoligono selects the precise form (1)
 * or the quick one (0). The fixture sets the tolerance first, as it decides when a polygon counts
 * as too thin.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Poligono.h"
#include "PuntoEtichetta.h"

namespace {

// Closes the ring by repeating the first vertex, so callers list each corner once and must pass at
// least one. The extent is computed last, when all vertices are in.
CPoligono Ring(const std::vector<std::pair<double, double>>& pts)
{
    CPoligono p;
    for (const auto& [x, y] : pts) p.Aggiungi(x, y);
    p.Aggiungi(pts.front().first, pts.front().second);
    p.CalcolaEstensione();
    return p;
}

// A star with many vertices: the centre is far from every edge.
CPoligono Star(int points, double inner, double outer)
{
    std::vector<std::pair<double, double>> pts;
    for (int k = 0; k < 2 * points; ++k) {
        const double r = (k % 2) ? inner : outer;
        // The minus sign makes the ring run clockwise, like the other rings here.
        const double a = -k * M_PI / points;
        pts.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return Ring(pts);
}

class Labels : public ::testing::Test {
protected:
    void SetUp() override { SetTolleranza(1e-5); }
};

}  // namespace

TEST_F(Labels, ShortcutTakesTheMeanOfSmallRings)
{
    double x, y;
    PuntoEtichettaPoligono(Ring({{0, 0}, {0, 3}, {3, 0}}), x, y, 1);
    // The mean is (0 + 0 + 3) / 3 = 1. The repeated closing vertex must not count, or it would be
    // 3 / 4 = 0.75.
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_DOUBLE_EQ(y, 1.0);
    PuntoEtichettaPoligono(Ring({{0, 0}, {0, 2}, {4, 2}, {4, 0}}), x, y, 0);
    EXPECT_DOUBLE_EQ(x, 2.0);
    EXPECT_DOUBLE_EQ(y, 1.0);
}

TEST_F(Labels, HolesAndThinPolygons)
{
    CPoligono band = Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    // The mean of the outer corners, (5, 5), falls in the hole, so the shortcut for small rings
    // cannot serve here.
    band.AggiungiBuco(Ring({{2, 2}, {2, 8}, {8, 8}, {8, 2}}));
    for (int precise : {1, 0}) {
        double x, y;
        PuntoEtichettaPoligono(band, x, y, precise);
        EXPECT_EQ(PuntoInPoligono(x, y, band, 1), kDentro) << precise << " " << x << "," << y;
        EXPECT_GT(DistanzaDalBordo(x, y, band), 0.0);
    }
    double x, y;
    band.CalcolaPuntoEtichetta(x, y);
    // The first scan line runs through the band below the hole: its midpoint
    // wins, and the 0.8 rule keeps the narrower gaps beside the hole out.
    EXPECT_DOUBLE_EQ(x, 5.0);
    EXPECT_DOUBLE_EQ(y, 1.25);

    // Thinner than the tolerance: the centre of the extent.
    CPoligono thin = Ring({{0, 0}, {0, 0.000001}, {10, 0.000001}, {10, 0}, {5, 0}, {2, 0}});
    PuntoEtichettaPoligono(thin, x, y, 1);
    EXPECT_DOUBLE_EQ(x, 5.0);
    EXPECT_DOUBLE_EQ(y, 0.0000005);

    // Degenerate rings never crash.
    CPoligono empty;
    // Only the return matters for these two calls; no value of x and y is promised.
    PuntoEtichettaPoligono(empty, x, y, 1);
    CPoligono two;
    two.Aggiungi(1, 1);
    two.Aggiungi(1, 1);
    PuntoEtichettaPoligono(two, x, y, 1);
    EXPECT_EQ(DistanzaDalBordo(1, 1, two), 0.0);
}

TEST_F(Labels, PreciseFormFindsRoomInLongRings)
{
    const CPoligono star = Star(40, 8, 10);
    double px, py, fx, fy;
    PuntoEtichettaPoligono(star, px, py, 1);
    PuntoEtichettaPoligono(star, fx, fy, 0);
    EXPECT_EQ(PuntoInPoligono(px, py, star, 1), kDentro);
    EXPECT_EQ(PuntoInPoligono(fx, fy, star, 1), kDentro);
    // The inner radius bounds every distance; the precise point gets well in.
    EXPECT_GT(DistanzaDalBordo(px, py, star), 5.0);
    // The precise form may tie with the quick one but not do worse; 1e-9 allows for rounding.
    EXPECT_GE(DistanzaDalBordo(px, py, star), DistanzaDalBordo(fx, fy, star) - 1e-9);
}

TEST_F(Labels, ScanLineCrossingsCountVerticesOnTheLine)
{
    CPoligono square = Ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    square.AggiungiBuco(Ring({{1, 1}, {1, 3}, {3, 3}, {3, 1}}));
    std::vector<CIntersezione> c;
    EXPECT_EQ(IntersezioniScansione(c, square, 2), 1);
    // At y = 2 the line meets the outer ring at x = 0 and 4 and the hole at 1 and 3.
    ASSERT_EQ(c.size(), 4u);
    c.clear();
    IntersezioniScansione(c, square, 4);  // along the top edge: its vertices, some twice
    EXPECT_GE(c.size(), 2u);
}

TEST_F(Labels, IndexWindowHoldsEveryEntryInTheRange)
{
    CListaPunti punti;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 100);
    // Rounding X down to whole numbers makes many equal keys and puts entries exactly on the
    // window limits, where a sorted search goes wrong most easily. The fixed seed keeps the data
    // the same in each run.
    for (int i = 0; i < 500; ++i) punti.Aggiungi(std::make_unique<CPunto>(std::floor(u(rng)), u(rng), i));
    const CIndiceEtichette index(punti);
    ASSERT_EQ(index.GetCount(), 500);
    // The ranges include ones that reach past either end, an empty one and a reversed one; the
    // last two must give no entries.
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{{10, 20}, {-5, 3}, {99, 200}, {50, 50}, {30, 29}}) {
        int first, last;
        index.Finestra(lo, hi, first, last);
        std::vector<int> inWindow;
        // The window may hold more than the range, and first may lie below 0, so the loop clamps
        // it and filters by lo < x <= hi. Up to last, however, each position must exist.
        for (int k = std::max(first, 0); k <= last; ++k) {
            double x, y;
            int i;
            ASSERT_EQ(index.GetVoce(k, x, y, i), 1);
            if (x > lo && x <= hi) inWindow.push_back(i);
        }
        // A plain walk over the list, which counts from 1 while the index counts from 0, gives the
        // number to match.
        int expected = 0;
        for (int i = 1; i <= punti.GetSize(); ++i)
            if (punti.GetElemento(i)->X > lo && punti.GetElemento(i)->X <= hi) ++expected;
        EXPECT_EQ(static_cast<int>(inWindow.size()), expected) << lo << ".." << hi;
    }
    double x, y;
    int i;
    EXPECT_EQ(index.GetVoce(-1, x, y, i), 0);
    EXPECT_EQ(index.GetVoce(500, x, y, i), 0);
}
