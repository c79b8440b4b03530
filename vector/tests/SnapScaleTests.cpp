// Snapping the dangles of a large layer, where every answer is known from
// how the layer is laid out: pairs of arcs on a lattice, the end of one arc
// a little off the start of the other, nothing else within reach.
#include <gtest/gtest.h>

#include <cmath>

#include "Geometria.h"
#include "ListaElementi.h"

TEST(SnapAtScale, EveryDangleOfALatticeMeetsItsNeighbourOnly)
{
    SetTolleranza(1e-5);
    const int side = 142;  // 20,164 pairs, 40,328 arcs
    CListaArchi arcs;
    arcs.SvuotaCampi();
    auto add = [&](std::initializer_list<std::pair<double, double>> points) {
        auto a = std::make_unique<CArco>();
        a->Alloca(static_cast<int>(points.size()), 0, 0);
        int k = 1;
        for (const auto& [x, y] : points) a->SetVertice(k++, x, y);
        a->CalcolaEstensione();
        arcs.Aggiungi(std::move(a));
    };
    for (int i = 0; i < side * side; ++i) {
        const double x = (i % side) * 10.0, y = (i / side) * 10.0;
        add({{x, y}, {x + 2.5, y + 1}, {x + 5, y}});
        add({{x + 5.3, y + 0.2}, {x + 5.3, y + 4}});
    }
    int snapped = 0;
    ASSERT_EQ(arcs.AutoSnapDangles(0.5, nullptr, &snapped), -1);
    // The first arc's end goes onto the second's start (the nearest vertex,
    // 0.36 away); then the second's start lies on it and stays.
    EXPECT_EQ(snapped, side * side);
    ASSERT_EQ(arcs.GetSize(), 2 * side * side);
    for (int i = 0; i < side * side; ++i) {
        const double x = (i % side) * 10.0, y = (i / side) * 10.0;
        const CArco& a = *arcs.GetElemento(2 * i + 1);
        const CArco& b = *arcs.GetElemento(2 * i + 2);
        ASSERT_EQ(a.NumVertici, 3);
        ASSERT_EQ(b.NumVertici, 2);
        EXPECT_EQ(a.X[0], x);
        EXPECT_EQ(a.Y[0], y);
        EXPECT_EQ(a.X[2], x + 5.3) << i;
        EXPECT_EQ(a.Y[2], y + 0.2) << i;
        EXPECT_EQ(b.X[0], x + 5.3);
        EXPECT_EQ(b.Y[1], y + 4);
    }
}
