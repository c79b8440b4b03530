/*
 * Runs the topology operations on small hand-made lists and checks what comes out: joining arcs at
 * nodes, cleaning crossings and overlaps, building polygons, dissolving them and listing nodes.
 * Shapes written as coordinates pass through Arcs and List into a CListaArchi; the operation then
 * changes that list in place or fills a second one, and the test reads back counts, coordinates,
 * lengths and areas. Tolerance, dissolve fields, the keep-longer flag and the zone rectangle are
 * global settings, so the fixture resets them before each of its tests. Elements, fields and the
 * vertices given to SetVertice count from 1, while the X, Y and Z vectors count from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "ListaNodi.h"
#include "Topologia.h"

namespace {

// z0 is both a switch and a value: the negative default leaves the arc without heights, while 0 or
// more allocates Z and gives each vertex 10 more than the one before. With two points and z0 = 100
// the heights are 100 and 110. The extent is worked out last because it depends on the vertices.
std::unique_ptr<CArco> Arc(const std::vector<std::pair<double, double>>& pts, double z0 = -1)
{
    auto a = std::make_unique<CArco>();
    a->Alloca(static_cast<int>(pts.size()), z0 >= 0, 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        a->SetVertice(static_cast<int>(i + 1), pts[i].first, pts[i].second);
        if (z0 >= 0) a->SetZ(static_cast<int>(i + 1), z0 + 10.0 * static_cast<double>(i));
    }
    a->CalcolaEstensione();
    return a;
}

// Takes over the arcs and keeps their order, so the first shape of a test is element 1. The list's
// extent is read from its elements and has to follow the last Aggiungi.
std::unique_ptr<CListaArchi> List(std::vector<std::unique_ptr<CArco>> arcs)
{
    auto list = std::make_unique<CListaArchi>();
    list->SvuotaCampi();
    for (auto& a : arcs) list->Aggiungi(std::move(a));
    list->Estensione.DaLista(*list);
    return list;
}

std::vector<std::unique_ptr<CArco>> Arcs(std::initializer_list<std::vector<std::pair<double, double>>> shapes)
{
    std::vector<std::unique_ptr<CArco>> out;
    for (const auto& s : shapes) out.push_back(Arc(s));
    return out;
}

// A check that does not depend on how pieces are cut or ordered. An overlap kept twice shows up
// here even when the count of arcs happens to be right: 0-10 and 5-15 must total 15, not 20.
double TotalLength(const CListaArchi& list)
{
    double sum = 0;
    for (int i = 1; i <= list.GetSize(); ++i) sum += list.GetElemento(i)->CalcolaLunghezza();
    return sum;
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cases are built around this value: ends 0.000001 apart count as one point, ends
        // 0.001 apart do not.
        SetTolleranza(1e-5);
        TopoSetCampiDissolvenza({});
        TopoSetTieniPiuLungo(false);
        TopoSetRettangoloZona(CEstensione());
    }
};

}  // namespace

// Two arcs join only where exactly two arc ends meet. The second argument of ListaArchiAggancia
// picks which attributes have to agree; the geometric cases use 0.
TEST_F(Operations, DissolveMergesPseudoNodesOnly)
{
    auto two = List(Arcs({{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}));
    ASSERT_EQ(ListaArchiAggancia(*two, 0), -1);
    ASSERT_EQ(two->GetSize(), 1);
    // The shared vertex is stored once: 2 + 2 - 1 = 3 vertices.
    EXPECT_EQ(two->GetElemento(1)->X, (std::vector<double>{0, 1, 2}));

    // Both start at the node; with keep-longer the longer arc's direction wins.
    auto starts = List(Arcs({{{1, 0}, {0, 0}}, {{1, 0}, {2, 0}, {3, 0}}}));
    TopoSetTieniPiuLungo(true);
    ListaArchiAggancia(*starts, 0);
    TopoSetTieniPiuLungo(false);
    ASSERT_EQ(starts->GetSize(), 1);
    // The longer arc runs from 1 to 3, so the shorter one is turned round and put in front of it.
    // Had the shorter one's direction won, the result would read 3, 2, 1, 0.
    EXPECT_EQ(starts->GetElemento(1)->X, (std::vector<double>{0, 1, 2, 3}));

    // The directions alternate, so the joins are end to end, start to start, end to end and start
    // to start. Five arcs of two vertices lose one at each of four joins: 10 - 4 = 6.
    auto chain = List(Arcs({{{0, 0}, {1, 0}}, {{2, 0}, {1, 0}}, {{2, 0}, {3, 1}}, {{4, 0}, {3, 1}}, {{4, 0}, {5, 5}}}));
    ListaArchiAggancia(*chain, 0);
    ASSERT_EQ(chain->GetSize(), 1);
    EXPECT_EQ(chain->GetElemento(1)->NumVertici, 6);

    // Three ends meet at (1,0), which makes it a real node, so nothing is joined.
    auto three = List(Arcs({{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}, {{1, 0}, {1, 1}}}));
    ListaArchiAggancia(*three, 0);
    EXPECT_EQ(three->GetSize(), 3);

    // The two ends meeting at (0,0) belong to the same arc. It must not be joined to itself, and
    // its repeated closing vertex must stay.
    auto ring = List(Arcs({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}));
    ListaArchiAggancia(*ring, 0);
    EXPECT_EQ(ring->GetSize(), 1);
    EXPECT_EQ(ring->GetElemento(1)->NumVertici, 4);

    // Codes must agree for kind -1 and -3.
    auto coded = List(Arcs({{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}));
    coded->GetElemento(2)->Codice = 5;
    ListaArchiAggancia(*coded, -1);
    EXPECT_EQ(coded->GetSize(), 2);

    // Kind -4 compares the named fields only.
    auto fields = List(Arcs({{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}));
    fields->AggiungiCampo(CCampo("TIPO", 0, 4, 0));
    fields->AggiungiCampo(CCampo("NOTA", 0, 4, 0));
    fields->SetValore(1, 1, "A");
    fields->SetValore(2, 1, "A");
    fields->SetValore(1, 2, "x");
    fields->SetValore(2, 2, "y");
    // Kind -2 looks at the field values: TIPO agrees but NOTA is x on one arc and y on the other,
    // so the pair stays apart. The list is left as it was and can serve for the next call.
    ListaArchiAggancia(*fields, -2);
    EXPECT_EQ(fields->GetSize(), 2);
    TopoSetCampiDissolvenza({"TIPO"});
    ListaArchiAggancia(*fields, -4);
    EXPECT_EQ(fields->GetSize(), 1);
}

// Cleaning cuts arcs where they cross or touch, keeps a shared stretch once, drops arcs that
// shrink to a point and joins the pieces again where only two ends meet.
TEST_F(Operations, CleanSplitsCrossingsAndKeepsOverlapsOnce)
{
    // arcs and length describe the list after the clean, with overlapping stretches counted once.
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<double, double>>> in;
        size_t arcs;
        double length;
    };
    // In T the stem cuts the base at (5,0), giving 5 + 5 + 5 in three arcs. In overlap the pieces
    // 0-5, 5-10 and 10-15 meet two by two and end as one arc of 15. In all coincident the first
    // arc is only 0.000001 long, below the tolerance, and disappears like the single point.
    const std::vector<Case> cases = {
        {"X", {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}}, 4, 4 * std::sqrt(2.0)},
        {"T", {{{0, 0}, {10, 0}}, {{5, 5}, {5, 0}}}, 3, 15},
        {"overlap", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, 1, 15},
        {"vertical overlap", {{{0, 0}, {0, 10}}, {{0, 15}, {0, 5}}}, 1, 15},
        {"identical", {{{0, 0}, {3, 4}}, {{0, 0}, {3, 4}}}, 1, 5},
        {"near ends", {{{0, 0}, {1, 0}}, {{1.000001, 0.000001}, {1, 5}}}, 1, 6},
        {"one point", {{{3, 3}}, {{0, 0}, {1, 0}}}, 1, 1},
        {"all coincident", {{{3, 3}, {3.000001, 3}}, {{0, 0}, {1, 0}}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CArco>> arcs;
        for (const auto& s : c.in) arcs.push_back(Arc(s));
        auto list = List(std::move(arcs));
        TopoPuliziaGeometria(*list, 0, nullptr);
        EXPECT_EQ(static_cast<size_t>(list->GetSize()), c.arcs);
        // Snapping may move an end by about the size of the gap, as in near ends, so the length is
        // compared with a margin wider than the tolerance.
        EXPECT_NEAR(TotalLength(*list), c.length, 1e-4);
    }
    // Ends farther apart than T stay apart.
    auto apart = List(Arcs({{{0, 0}, {1, 0}}, {{1.001, 0}, {1, 5}}}));
    // The gap of 0.001 is a hundred times the tolerance, so neither snapping nor joining applies.
    TopoPuliziaGeometria(*apart, 0, nullptr);
    EXPECT_EQ(apart->GetSize(), 2);
}

// The lines cross at (1,1), half way along both, where the first has height 105 and the second 5.
// The first line's value must win on all four pieces, so that the node has a single height.
TEST_F(Operations, CleanInterpolatesHeightsAtTheCrossing)
{
    std::vector<std::unique_ptr<CArco>> arcs;
    arcs.push_back(Arc({{0, 0}, {2, 2}}, 100));  // z 100 .. 110
    arcs.push_back(Arc({{0, 2}, {2, 0}}, 0));    // z 0 .. 10
    auto list = List(std::move(arcs));
    // The helpers put heights on the arcs only; the flag on the list is set here, before the
    // clean.
    list->HaZ = 1;
    TopoPuliziaGeometria(*list, 0, nullptr);
    ASSERT_EQ(list->GetSize(), 4);
    for (int i = 1; i <= 4; ++i) {
        const CArco& a = *list->GetElemento(i);
        // The node can be the first or the last vertex of a piece, so every vertex is looked at.
        for (int k = 0; k < a.NumVertici; ++k)
            if (std::fabs(a.X[k] - 1) < 1e-9 && std::fabs(a.Y[k] - 1) < 1e-9) {
                EXPECT_NEAR(a.Z[k], 105, 1e-9);
            }
    }
}

// With 1 as second argument the pieces carry the code and fields of the arc they were cut from.
// The two diagonals give two pieces each and the third arc stays whole, since its middle vertex is
// no node: 2 + 2 + 1 = 5.
TEST_F(Operations, CleanWithAttributesKeepsSourcesAndDirections)
{
    auto list = List(Arcs({{{0, 0}, {4, 4}}, {{4, 0}, {0, 4}}, {{10, 0}, {8, 0}, {6, 0}}}));
    list->AggiungiCampo(CCampo("NOME", 0, 6, 0));
    for (int i = 1; i <= 3; ++i) {
        list->GetElemento(i)->Codice = 10 * i;
        list->SetValore(i, 1, ("a" + std::to_string(i)).c_str());
    }
    TopoPuliziaGeometria(*list, 1, nullptr);
    ASSERT_EQ(list->GetSize(), 5);
    for (int i = 1; i <= list->GetSize(); ++i) {
        const CArco& a = *list->GetElemento(i);
        CString name;
        list->GetValore(i, 1, name);
        ASSERT_TRUE(a.Codice == 10 || a.Codice == 20 || a.Codice == 30) << a.Codice;
        // Codes 10, 20 and 30 were paired with a1, a2 and a3, so a piece's code tells which name
        // it must have, in whatever order the pieces come.
        EXPECT_EQ(std::string(name.c_str()), "a" + std::to_string(a.Codice / 10));
        // Each piece runs as its source did.
        const double dx = a.X.back() - a.X.front();
        // Only the source with code 10 runs towards larger x; those with 20 and 30 run towards
        // smaller x.
        if (a.Codice == 10) {
            EXPECT_GT(dx, 0);
        } else {
            EXPECT_LT(dx, 0);
        }
    }
}

TEST_F(Operations, PolygonsFromArcs)
{
    // One closed arc, either direction.
    for (bool reversed : {false, true}) {
        std::vector<std::pair<double, double>> sq = {{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}};
        if (reversed) std::reverse(sq.begin(), sq.end());
        auto arcs = List(Arcs({sq}));
        CListaPoligoni polys;
        ASSERT_EQ(TopoCostruisciPoligoni(*arcs, 0, 0, polys), -1);
        ASSERT_EQ(polys.GetSize(), 1);
        // The area is positive whichever way the arc was drawn.
        EXPECT_DOUBLE_EQ(polys.GetElemento(1)->Superficie, 16);
    }
    // Nested squares: a polygon with a hole and the inner polygon.
    auto nested = List(Arcs({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}}}));
    CListaPoligoni polys;
    TopoCostruisciPoligoni(*nested, 0, 0, polys);
    ASSERT_EQ(polys.GetSize(), 2);
    // The inner ring is used twice, as the hole of the first polygon (100 - 4 = 96) and as the
    // outline of the second (4).
    EXPECT_EQ(polys.GetElemento(1)->NumeroBuchi(), 1);
    EXPECT_DOUBLE_EQ(polys.GetElemento(1)->Superficie, 96);
    EXPECT_DOUBLE_EQ(polys.GetElemento(2)->Superficie, 4);

    // Two squares sharing an edge, with left/right polygon fields; a dangle.
    auto shared = List(Arcs({{{0, 0}, {0, 4}, {4, 4}}, {{4, 4}, {4, 0}}, {{4, 0}, {0, 0}},
                             {{4, 4}, {8, 4}, {8, 0}, {4, 0}}, {{8, 4}, {9, 5}}}));
    // The build writes the polygons to the left and right of each arc into these two fields, so
    // they are added before it runs.
    shared->AggiungiCampo(CCampo("$$$LPOL$$$", 1, 10, 0));
    shared->AggiungiCampo(CCampo("$$$RPOL$$$", 1, 10, 0));
    CListaPoligoni two;
    TopoCostruisciPoligoni(*shared, 1, 5, two);
    ASSERT_EQ(two.GetSize(), 2);
    EXPECT_EQ(shared->GetSize(), 4);  // the dangle removed
    // The shared edge (4,4)-(4,0) has a polygon on both sides.
    bool found = false;
    for (int i = 1; i <= shared->GetSize(); ++i) {
        const CArco& a = *shared->GetElemento(i);
        // The shared edge is found by its shape, not by its number, as removing an arc may shift
        // the numbers. No other arc has two vertices that both lie at x = 4.
        if (a.NumVertici == 2 && a.X[0] == 4 && a.X[1] == 4) {
            CString l, r;
            shared->GetValore(i, "$$$LPOL$$$", l);
            shared->GetValore(i, "$$$RPOL$$$", r);
            EXPECT_FALSE(l.IsEmpty());
            EXPECT_FALSE(r.IsEmpty());
            EXPECT_NE(l, r);
            found = true;
        }
    }
    // Without this the test would pass even if the loop never met the shared edge.
    EXPECT_TRUE(found);
}

TEST_F(Operations, BuildingEntriesCleanFirst)
{
    // Crossing lines forming a grid cell: cleaned, then one polygon per cell.
    auto arcs = List(Arcs({{{-1, 0}, {3, 0}}, {{-1, 2}, {3, 2}}, {{0, -1}, {0, 3}}, {{2, -1}, {2, 3}}}));
    CListaPoligoni polys;
    // The input has no vertex at the four crossings, so no ring can be closed until the lines are
    // cut. The ends sticking out by 1 beyond the cell must not add polygons, leaving the 2 x 2
    // cell.
    polys.CostruisciDaArchi(*arcs, 1, 10, nullptr);
    ASSERT_EQ(polys.GetSize(), 1);
    EXPECT_DOUBLE_EQ(polys.GetElemento(1)->Superficie, 4);

    CListaPunti labels;
    labels.AggiungiCampo(CCampo("NOME", 0, 6, 0));
    // The label lies inside the cell from (0,0) to (2,2), and its code 7 must pass to the polygon
    // around it.
    labels.Aggiungi(std::make_unique<CPunto>(1, 1, 7));
    labels.SetValore(1, 1, "cella");
    // New arcs, so that this build also starts from uncut lines.
    auto again = List(Arcs({{{-1, 0}, {3, 0}}, {{-1, 2}, {3, 2}}, {{0, -1}, {0, 3}}, {{2, -1}, {2, 3}}}));
    CListaPoligoni labelled;
    labelled.CostruisciDaArchiEtichette(*again, labels, 1, 10, 0, nullptr);
    ASSERT_EQ(labelled.GetSize(), 1);
    EXPECT_EQ(labelled.GetCodice(1), 7);
}

TEST_F(Operations, ZonedCleanSplitsEveryCrossing)
{
    // n horizontal and n vertical lines of n + 1 segments, crossing inside
    // their segments: 2 n (n + 1) segments in, as many pieces out.
    auto makeGrid = [](int n) {
        // Vertices lie at multiples of 1 shifted by -0.5, and the lines at k + 0.25 and k + 0.75,
        // so no crossing falls on a vertex. Each of the 2n lines is n + 1 long and is cut by n
        // others into n + 1 pieces, hence 2n(n + 1) for both count and length.
        std::vector<std::unique_ptr<CArco>> arcs;
        for (int k = 0; k < n; ++k) {
            std::vector<std::pair<double, double>> h, v;
            for (int i = 0; i <= n + 1; ++i) {
                h.push_back({i - 0.5, k + 0.25});
                v.push_back({k + 0.75, i - 0.5});
            }
            arcs.push_back(Arc(h));
            arcs.push_back(Arc(v));
        }
        return List(std::move(arcs));
    };
    // The callback captures nothing and reaches the reports through this static pointer. It is set
    // again for each grid because the vector lives for one pass of the loop only.
    static std::vector<std::string>* sink = nullptr;
    // The sizes give 312, 24420 and 40044 segments, which must lead to 0, 4 and 9 zone reports.
    for (const auto& [n, zones] : std::vector<std::pair<int, int>>{{12, 0}, {110, 4}, {141, 9}}) {
        SCOPED_TRACE(n);
        auto grid = makeGrid(n);
        std::vector<std::string> reports;
        sink = &reports;
        grid->PulisciArchi(0, nullptr, [](const char* t) { sink->push_back(t); });
        int zoneReports = 0;
        // Zones are counted by this phrase in the report text, so changing the wording of the
        // report breaks the count.
        for (const auto& r : reports)
            if (r.find("per zone") != std::string::npos) ++zoneReports;
        EXPECT_EQ(zoneReports, zones);
        EXPECT_EQ(grid->GetSize(), 2 * n * (n + 1));
        EXPECT_NEAR(TotalLength(*grid), 2.0 * n * (n + 1), 1e-6);
    }
}

namespace {

// Lists the corners clockwise and repeats the first to close the ring. Extent, area and label
// point are derived only after all five points are in.
std::unique_ptr<CPoligono> Square(double x0, double y0, double side)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}, {x0, y0}})
        p->Aggiungi(x, y);
    p->CalcolaEstensione();
    p->Superficie = p->CalcolaArea();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    return p;
}

}  // namespace

// The three squares form a strip 6 wide and 2 high. TIPO is A, A, B and NOTA is x, y, y, so the
// first two agree on TIPO, the last two on NOTA, and no two neighbours on both.
TEST_F(Operations, PolygonDissolveByRule)
{
    auto makeList = [] {
        auto list = std::make_unique<CListaPoligoni>();
        list->AggiungiCampo(CCampo("TIPO", 0, 4, 0));
        list->AggiungiCampo(CCampo("NOTA", 0, 4, 0));
        list->Aggiungi(Square(0, 0, 2));
        list->Aggiungi(Square(2, 0, 2));
        list->Aggiungi(Square(4, 0, 2));
        const char* tipo[3] = {"A", "A", "B"};
        for (int i = 1; i <= 3; ++i) {
            list->SetValore(i, 1, tipo[i - 1]);
            list->SetValore(i, 2, i == 1 ? "x" : "y");
            list->GetElemento(i)->Codice = 7;
        }
        return list;
    };
    auto always = makeList();
    DissolviPoligoni(*always, 0);
    ASSERT_EQ(always->GetSize(), 1);
    EXPECT_DOUBLE_EQ(always->GetElemento(1)->CalcolaArea(), 12);
    // A polygon merged without regard to attributes keeps none of them: the common code 7 becomes
    // 0 and the fields go.
    EXPECT_EQ(always->GetCodice(1), 0);
    EXPECT_EQ(always->GetNumCampi(), 0);

    auto byField = makeList();
    TopoSetCampiDissolvenza({"TIPO"});
    DissolviPoligoni(*byField, -4);
    TopoSetCampiDissolvenza({});
    ASSERT_EQ(byField->GetSize(), 2);
    // Only the field that was compared survives, since NOTA has no single value for the merged
    // pair.
    ASSERT_EQ(byField->GetNumCampi(), 1);
    EXPECT_STREQ(byField->GetCampo(1)->Nome.c_str(), "TIPO");

    auto all = makeList();
    DissolviPoligoni(*all, -3);
    EXPECT_EQ(all->GetSize(), 3);  // NOTA differs between the first two
    EXPECT_EQ(all->GetNumCampi(), 2);

    // A gap enclosed by the inputs stays empty.
    auto ringOfSquares = std::make_unique<CListaPoligoni>();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != 1 || j != 1) ringOfSquares->Aggiungi(Square(i, j, 1));
    // Eight unit squares surround the missing middle one: the result is one polygon with one hole
    // and an area of 9 - 1 = 8.
    DissolviPoligoni(*ringOfSquares, 0);
    ASSERT_EQ(ringOfSquares->GetSize(), 1);
    EXPECT_EQ(ringOfSquares->GetElemento(1)->NumeroBuchi(), 1);
    EXPECT_DOUBLE_EQ(ringOfSquares->GetElemento(1)->CalcolaArea(), 8);
}

TEST_F(Operations, BadInputEndsCleanly)
{
    // Comparisons with NaN are false, so an arc holding one cannot be ordered or placed by its
    // coordinates. It has to come through while the others are still cut.
    const double nan = std::nan("");
    auto withNan = List(Arcs({{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, {{nan, 1}, {5, 5}}}));
    TopoPuliziaGeometria(*withNan, 0, nullptr);
    EXPECT_EQ(withNan->GetSize(), 5);  // four pieces and the untouched arc

    CListaArchi empty;
    empty.SvuotaCampi();
    TopoPuliziaGeometria(empty, 1, nullptr);
    EXPECT_EQ(empty.GetSize(), 0);
    CListaPoligoni none;
    // Empty input gives -1, the same value as a normal run.
    EXPECT_EQ(TopoCostruisciPoligoni(empty, 1, 1, none), -1);
    EXPECT_EQ(ListaArchiAggancia(empty, 0), -1);

    // Enough segments for zones, all on one horizontal line: one zone
    // across the axis of zero extent.
    std::vector<std::pair<double, double>> column;
    for (int i = 0; i <= 25000; ++i) column.push_back({i, 3});
    auto vertical = List(Arcs({column}));
    static std::vector<std::string>* sink = nullptr;
    std::vector<std::string> reports;
    sink = &reports;
    vertical->PulisciArchi(0, nullptr, [](const char* t) { sink->push_back(t); });
    int zoneReports = 0;
    for (const auto& r : reports)
        if (r.find("per zone") != std::string::npos) ++zoneReports;
    // The x range is cut in two and y not at all, so there are 2 zones where the grid of 24420
    // segments has 4.
    EXPECT_EQ(zoneReports, 2);
    // The zone border must leave no trace: the 25000 unit segments come back as one arc.
    ASSERT_EQ(vertical->GetSize(), 1);
    EXPECT_NEAR(TotalLength(*vertical), 25000, 1e-6);
}

// A square with a branching tree of dangling arcs hung on one corner, a
// closed loop alone and two isolated arcs: only the entries of the square's
// and the loop's arcs stay in the node list, whatever the depth of the tree.
TEST(NodeList, DanglingTreesLeaveIt)
{
    // This test does not use the fixture, so it sets the tolerance itself.
    SetTolleranza(1e-6);
    // Arcs 1 to 4 are the square, 5 to 9 the tree that starts at (10,10) and forks at (14,14), 10
    // the loop, 11 and 12 the isolated ones. Arc 5 gets a free end only once 6 to 9 are gone, so a
    // single pass over the free ends would not be enough.
    auto arcs = List(Arcs({{{0, 0}, {0, 10}},
                           {{0, 10}, {10, 10}},
                           {{10, 10}, {10, 0}},
                           {{10, 0}, {0, 0}},
                           {{10, 10}, {12, 12}},
                           {{12, 12}, {14, 14}},
                           {{14, 14}, {16, 14}},
                           {{14, 14}, {14, 18}},
                           {{14, 18}, {14, 20}},
                           {{20, 0}, {22, 0}, {22, 2}, {20, 0}},
                           {{30, 0}, {31, 0}},
                           {{30, 5}, {31, 5}}}));
    CListaNodi nodes;
    TopoCostruisciListaNodi(*arcs, nodes);
    std::vector<int> kept;
    for (int i = 1; i <= nodes.GetSize(); ++i) {
        double x, y, angle;
        int arc, count;
        nodes.GetNodo(i, x, y, arc, angle, count);
        // The arc number can carry a sign, which does not matter for this check.
        kept.push_back(std::abs(arc));
    }
    std::sort(kept.begin(), kept.end());
    // Each arc that stays has two entries, one for each end, and so does the loop, although both
    // its ends are at (20,0).
    EXPECT_EQ(kept, (std::vector<int>{1, 1, 2, 2, 3, 3, 4, 4, 10, 10}));
}
