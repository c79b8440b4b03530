/*
 * Checks single arcs and rings and the lists that hold them: vertex access, appending,
 * simplifying, orientation and area, holes, conversion, overlaps of collinear segments, numbering
 * and the changed flag. Most tests build a shape with MakeArc or MakeRing, call a method and
 * compare the stored X, Y and Z vectors, so they fix the exact vertex order and not just the
 * outline. Accessors count from 1 and the vectors from 0. The fixture sets the global tolerance,
 * which decides when two vertices coincide.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Arco.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "Poligono.h"

namespace {

// With heights, vertex i gets 99 + i, counted from 1, so a height found in a result tells which
// source vertex it came from.
CArco MakeArc(const std::vector<std::pair<double, double>>& pts, bool withZ = false)
{
    CArco a;
    a.Alloca(static_cast<int>(pts.size()), withZ, 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        a.SetVertice(static_cast<int>(i + 1), pts[i].first, pts[i].second);
        if (withZ) a.SetZ(static_cast<int>(i + 1), 100.0 + static_cast<double>(i));
    }
    a.CalcolaEstensione();
    return a;
}

// Callers give each corner once; the first is added again to close the ring. pts must not be
// empty, because its front is read.
CPoligono MakeRing(const std::vector<std::pair<double, double>>& pts)
{
    CPoligono p;
    for (const auto& [x, y] : pts) p.Aggiungi(x, y);
    p.Aggiungi(pts.front().first, pts.front().second);
    p.CalcolaEstensione();
    return p;
}

std::vector<double> Xs(const CArco& a) { return a.X; }

class Records : public ::testing::Test {
protected:
    void SetUp() override { SetTolleranza(1e-5); }
};

}  // namespace

TEST_F(Records, AllocaAndVertexAccessFollowTheIndexRules)
{
    CArco a;
    // Zero vertices is accepted, and no Z or M array is reported even though both were asked for.
    EXPECT_EQ(a.Alloca(0, 1, 1), -1);
    EXPECT_EQ(a.NumVertici, 0);
    EXPECT_FALSE(a.HaZ());
    ASSERT_EQ(a.Alloca(3, 1, 0), -1);
    EXPECT_TRUE(a.HaZ());
    EXPECT_FALSE(a.HaM());
    a.SetVertice(1, 1, 2);
    a.SetVertice(4, 9, 9);  // ignored
    double x, y;
    // The valid numbers are 1 to 3. Outside them both coordinates are set to the null value, so
    // the caller never reads leftovers.
    for (int bad : {0, 4, -1}) {
        a.GetVertice(bad, x, y);
        EXPECT_EQ(x, kValoreNullo);
        EXPECT_EQ(y, kValoreNullo);
    }
    a.GetVertice(1, x, y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(a.GetM(1), 0);  // no M array
    // Writing M to an arc without the array is ignored and does not create one.
    a.SetM(1, 5);
    EXPECT_EQ(a.GetM(1), 0);
    a.SetZ(2, 7);
    EXPECT_EQ(a.GetZ(2), 7);
    // A bad index gives 0 for a height, not the null value used for coordinates.
    EXPECT_EQ(a.GetZ(9), 0);

    a.SetCodiceRecord(12, "rec");
    a.Selezionato = 1;
    a.IdUnivoco = 44;
    CArco copy(a);
    // Selection belongs to the one object and is not copied, while the id, the record text and the
    // heights are.
    EXPECT_EQ(copy.Selezionato, 0);
    EXPECT_EQ(copy.IdUnivoco, 44);
    EXPECT_STREQ(copy.Record.c_str(), "rec");
    EXPECT_EQ(copy.Z, a.Z);
    // Self-assignment must not empty the arrays before they are read.
    copy = copy;
    EXPECT_EQ(copy.NumVertici, 3);
}

TEST_F(Records, AppendingSkipsCoincidentVerticesAndWalksBackwards)
{
    CArco five = MakeArc({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
    CArco target;
    // When the start is after the end the vertices are taken backwards, both ends included.
    EXPECT_EQ(target.AccodaTratto(five, 7, 2), -1);  // from clamps to 5
    EXPECT_EQ(Xs(target), (std::vector<double>{5, 4, 3, 2}));

    // The first vertex of the appended arc meets the last stored one.
    CArco a = MakeArc({{0, 0}, {1, 0}});
    CArco b = MakeArc({{1.000001, 0}, {2, 0}});
    a.AccodaArco(b);
    // The gap of 0.000001 is below the tolerance, so the first vertex of b is dropped and the
    // stored x stays exactly 1: 2 + 2 - 1 = 3.
    EXPECT_EQ(a.NumVertici, 3);
    EXPECT_EQ(Xs(a), (std::vector<double>{0, 1, 2}));

    // Heights arrive with the source: earlier vertices get 0.
    CArco withZ = MakeArc({{3, 0}, {4, 0}}, true);
    a.AccodaArco(withZ);
    ASSERT_TRUE(a.HaZ());
    // The Z array must stay as long as X, so the three vertices already there are filled up with 0
    // before 100 and 101 are added.
    EXPECT_EQ(a.Z, (std::vector<double>{0, 0, 0, 100, 101}));
    // And a source without heights appends zeros to a target that has them.
    a.AccodaArco(MakeArc({{5, 0}, {6, 0}}));
    EXPECT_EQ(a.Z.size(), 7u);
    EXPECT_EQ(a.Z.back(), 0);

    CArco empty;
    // Appending an empty arc is no error and adds nothing.
    EXPECT_EQ(a.AccodaArco(empty), -1);
    EXPECT_EQ(a.NumVertici, 7);
    EXPECT_DOUBLE_EQ(a.CalcolaLunghezza(), 6.0);
    EXPECT_EQ(empty.CalcolaLunghezza(), 0);
}

TEST_F(Records, GeneralisationKeepsClosedArcsClosed)
{
    // Nothing to drop: the closed arc stays as it was.
    CArco square = MakeArc({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
    CArco before = square;
    square.Generalizza(0.5);
    EXPECT_EQ(square.X, before.X);
    EXPECT_EQ(square.Y, before.Y);

    // A closed ring with a wobble loses it and comes back closed.
    CArco ring = MakeArc({{0, 0}, {0, 5}, {0.01, 7}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, true);
    ring.Generalizza(0.5);
    // A closed ring needs three corners and the closing vertex, so 4 is the least that may be left
    // of the 7.
    ASSERT_GE(ring.NumVertici, 4);
    EXPECT_LT(ring.NumVertici, 7);
    EXPECT_EQ(ring.X.front(), ring.X.back());
    EXPECT_EQ(ring.Y.front(), ring.Y.back());
    // The heights started as 100 at the first vertex and 106 at the closing one, so this holds
    // only if closing the ring makes the heights agree too.
    EXPECT_EQ(ring.Z.front(), ring.Z.back());
    EXPECT_EQ(ring.Z.size(), static_cast<size_t>(ring.NumVertici));

    // An open line keeps its ends, and the heights of the kept vertices.
    CArco line = MakeArc({{0, 0}, {1, 0.01}, {2, 0}, {3, 5}, {4, 0}}, true);
    line.Generalizza(0.1);
    // The vertex at (1, 0.01) is 0.01 away from the line through its neighbours, below the 0.1
    // given, and goes. The one at (3,5) stands out and stays.
    EXPECT_EQ(Xs(line), (std::vector<double>{0, 2, 3, 4}));
    EXPECT_EQ(line.Z, (std::vector<double>{100, 102, 103, 104}));
}

TEST_F(Records, RingOrientationAreaAndPerimeter)
{
    CPoligono clockwise = MakeRing({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    // The sign is positive for clockwise rings, the reverse of the usual mathematical convention.
    EXPECT_DOUBLE_EQ(clockwise.AreaConSegno(), 1.0);
    clockwise.OrientaOrario();
    // A ring that is already clockwise keeps its vertex order and its starting point.
    EXPECT_EQ(clockwise.X, (std::vector<double>{0, 0, 1, 1, 0}));
    CPoligono counter = MakeRing({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_DOUBLE_EQ(counter.AreaConSegno(), -1.0);
    counter.OrientaOrario();
    EXPECT_DOUBLE_EQ(counter.AreaConSegno(), 1.0);

    CPoligono holed = MakeRing({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    holed.SetCodiceRecord(7, "outer");
    CPoligono hole = MakeRing({{4, 4}, {6, 4}, {6, 6}, {4, 6}});
    hole.SetCodiceRecord(3, "text");
    holed.AggiungiBuco(hole);
    EXPECT_EQ(holed.NumeroBuchi(), 1);
    // Adding a hole replaces its code, clears its record text and numbers it from 1 within the
    // polygon.
    EXPECT_EQ(holed.GetBuco(1)->Codice, kCodiceBuco);
    EXPECT_TRUE(holed.GetBuco(1)->Record.IsEmpty());
    EXPECT_EQ(holed.GetBuco(1)->IdUnivoco, 1);
    EXPECT_DOUBLE_EQ(holed.CalcolaArea(), 96.0);
    // The perimeter counts the outer ring only; the hole's 8 is left out, although its area was
    // subtracted above.
    EXPECT_DOUBLE_EQ(holed.CalcolaPerimetro(), 40.0);

    // Copies are deep and not selected.
    holed.Selezionato = 1;
    CPoligono copy = holed;
    EXPECT_EQ(copy.Selezionato, 0);
    copy.GetBuco(1)->X[0] = 99;
    EXPECT_EQ(holed.GetBuco(1)->X[0], 4);

    // Heights: the closing vertex answers with the first.
    holed.AggiungiZ();
    // AggiungiZ reaches the holes as well as the outer ring.
    ASSERT_TRUE(holed.GetBuco(1)->HaZ());
    holed.SetZ(1, 33);
    EXPECT_EQ(holed.GetZ(holed.NumVertici), 33);
    // Setting the first height also writes the stored closing one, so the ring cannot end up open
    // in z.
    EXPECT_EQ(holed.Z.back(), 33);
}

TEST_F(Records, RingFromArcsLeavesOutEachArcsLastVertex)
{
    CPoligono p;
    CArco a = MakeArc({{0, 0}, {0, 10}, {10, 10}});
    CArco b = MakeArc({{0, 0}, {10, 0}, {10, 10}}, true);
    p.Aggiungi(a, 1);   // 0,0  0,10
    p.Aggiungi(b, -1);  // 10,10  10,0 (its first vertex is left out)
    // No further arc supplies the starting point again, so it is added by hand to close the ring.
    p.Aggiungi(0, 0);
    EXPECT_EQ(p.X, (std::vector<double>{0, 0, 10, 10, 0}));
    EXPECT_EQ(p.Y, (std::vector<double>{0, 10, 10, 0, 0}));
    ASSERT_TRUE(p.HaZ());
    // b has heights 100, 101 and 102 and is walked backwards, giving 102 and 101. Vertices from
    // the arc without heights, and the closing point, get 0.
    EXPECT_EQ(p.Z, (std::vector<double>{0, 0, 102, 101, 0}));

    CArco back;
    p.SetCodiceRecord(5, "r");
    p.ConvertiInArco(back, 1);
    EXPECT_EQ(back.X, p.X);
    EXPECT_EQ(back.Codice, 5);
    // The code goes over to the arc but the record text does not.
    EXPECT_TRUE(back.Record.IsEmpty());
    EXPECT_EQ(back.Estensione.xmax, 10);
}

TEST_F(Records, OverlapPiecesOfCollinearSegments)
{
    struct Case {
        const char* what;
        CPuntoSovrapposto p1, p2, p3, p4;
        std::vector<std::tuple<int, double, double>> pieces;  // tag, start, end along the line
        bool vertical;
    };
    auto P = [](double x, double y) { return CPuntoSovrapposto{x, y, 0, 0}; };
    // Tag 1 marks a stretch that only the first segment covers. The shared stretch gets tag 2,
    // like the part only the second covers, so it appears once: 0-10 with 5-15 gives 0-5 as 1,
    // then 5-10 and 10-15 as 2.
    const std::vector<Case> cases = {
        {"staggered", P(0, 0), P(10, 0), P(5, 0), P(15, 0), {{1, 0, 5}, {2, 5, 10}, {2, 10, 15}}, false},
        {"contained", P(0, 0), P(15, 0), P(5, 0), P(10, 0), {{1, 0, 5}, {2, 5, 10}, {1, 10, 15}}, false},
        {"vertical", P(0, 0), P(0, 10), P(0, 5), P(0, 15), {{1, 0, 5}, {2, 5, 10}, {2, 10, 15}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPezzoSovrapposto out[3];
        ASSERT_EQ(PezziSovrapposti(c.p1, c.p2, c.p3, c.p4, out), static_cast<int>(c.pieces.size()));
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            EXPECT_EQ(out[k].tag, std::get<0>(c.pieces[k]));
            // On a vertical line x is the same everywhere, so the pieces are compared by y.
            EXPECT_EQ(c.vertical ? out[k].inizio.y : out[k].inizio.x, std::get<1>(c.pieces[k]));
            EXPECT_EQ(c.vertical ? out[k].fine.y : out[k].fine.x, std::get<2>(c.pieces[k]));
        }
    }
    // Shared start: no piece from the coincident ends.
    CPezzoSovrapposto out[3];
    ASSERT_EQ(PezziSovrapposti(P(0, 0), P(10, 0), P(0, 0), P(5, 0), out), 2);
    EXPECT_EQ(out[0].inizio.x, 0);
    EXPECT_EQ(out[0].fine.x, 5);
    EXPECT_EQ(out[1].fine.x, 10);
    EXPECT_EQ(out[1].tag, 1);
    // Two of the three slots are filled; the unused one has tag 0.
    EXPECT_EQ(out[2].tag, 0);
}

TEST_F(Records, ListsNumberFromOneAndMarkChanges)
{
    CListaArchi archi;
    archi.Aggiungi(std::make_unique<CArco>(MakeArc({{0, 0}, {1, 1}})));
    archi.Aggiungi(std::make_unique<CArco>(MakeArc({{5, 5}, {7, 9}})));
    // Cleared after the arcs are added, so that the checks below see only what the later calls do.
    archi.Modificato = 0;
    EXPECT_EQ(archi.GetSize(), 2);
    EXPECT_EQ(archi.GetIdUnivoco(2), 2);
    EXPECT_EQ(archi.GetProssimoId(), 3);
    CString text("x");
    EXPECT_EQ(archi.GetRecord(3, text), 0);
    // A failed read empties the caller's text, so the earlier x does not pass for a record.
    EXPECT_TRUE(text.IsEmpty());
    archi.SetCodice(1, 77);
    // Changing a code leaves the flag alone, while changing a record sets it.
    EXPECT_EQ(archi.Modificato, 0);
    EXPECT_EQ(archi.SetRecord(1, "abc"), 1);
    EXPECT_EQ(archi.Modificato, 1);
    EXPECT_EQ(archi.GetCodice(1), 77);
    EXPECT_EQ(archi.SetRecord(0, "abc"), 0);
    archi.Seleziona(2);
    EXPECT_EQ(archi.IsSelezionato(2), 1);
    archi.Deseleziona(2);
    EXPECT_EQ(archi.IsSelezionato(2), 0);

    CEstensione e;
    e.DaLista(archi);
    EXPECT_EQ(e.xmin, 0);
    EXPECT_EQ(e.ymax, 9);
    EXPECT_EQ(e.Disgiunta(7, 9, 8, 10), 0);  // touching corners meet
    // The box starts at 7.5, beyond xmax = 7, and a gap on one axis is enough to be disjoint.
    EXPECT_EQ(e.Disgiunta(7.5, 0, 8, 1), 1);
    CEstensione empty;
    EXPECT_TRUE(empty.IsVuota());
    // The limits start reversed, so any ordinary coordinate lies below xmin and above xmax and can
    // replace both.
    EXPECT_EQ(empty.xmin, 1e300);
    EXPECT_EQ(empty.xmax, -1e300);

    CListaPunti punti;
    // For points, field 512 becomes valid only once the list has heights. 501 is valid for arcs
    // but not for polygons.
    EXPECT_EQ(punti.IsCampoCalcolatoValido(512), 0);
    punti.HaZ = 1;
    EXPECT_EQ(punti.IsCampoCalcolatoValido(512), 1);
    EXPECT_EQ(archi.IsCampoCalcolatoValido(501), 1);
    CListaPoligoni poligoni;
    EXPECT_EQ(poligoni.IsCampoCalcolatoValido(501), 0);
    EXPECT_EQ(poligoni.IsCampoCalcolatoValido(504), 1);

    CCampo campo("NOME", 1, -5, 150);
    // Out-of-range sizes are brought to the nearest limit: a width of -5 becomes 0 and 150
    // decimals become 99.
    EXPECT_EQ(campo.Larghezza, 0);
    EXPECT_EQ(campo.Decimali, 99);
}
