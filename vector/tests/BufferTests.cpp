/*
 * Checks arc points, buffers and overlays against answers that can be worked out by hand. The
 * helpers turn arcs back into angles, build closed squares and add up areas; the tests first pin
 * down the points of an arc, then the buffers whose round parts follow the same degree steps, and
 * last the overlays. The tolerance is set by a free function, not passed as an argument, so the
 * tests of buffers and overlays set it before any geometry is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Buffer.h"
#include "Geometria.h"
#include "ListaElementi.h"

namespace {

// Reads the angles back from points on the unit circle and rounds them to six decimals, so that
// whole lists can be compared with ==. A point at 270 degrees comes out of atan2 as -90 and is
// turned back into 270.
std::vector<double> Angles(double from, double to, double step)
{
    std::vector<double> x, y, out;
    PuntiArco(0, 0, 1, from, to, step, x, y);
    for (size_t i = 0; i < x.size(); ++i) {
        double a = std::atan2(y[i], x[i]) * 180 / M_PI;
        // The margin keeps a start at 0 that came back as about -1e-15 from turning into 360.
        if (a < -1e-9) a += 360;
        out.push_back(std::round(a * 1e6) / 1e6);
    }
    return out;
}

// Runs clockwise from the lower left corner and repeats the first vertex to close the ring.
std::unique_ptr<CPoligono> Square(double x0, double y0, double side)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}, {x0, y0}})
        p->Aggiungi(x, y);
    p->CalcolaEstensione();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    return p;
}

// Elements are numbered from 1, so the loop includes GetSize().
double TotalArea(const CListaPoligoni& list)
{
    double a = 0;
    for (int i = 1; i <= list.GetSize(); ++i) a += list.GetElemento(i)->CalcolaArea();
    return a;
}

}  // namespace

TEST(Buffers, CircleArcsOnTheDegreeGrid)
{
    std::vector<double> x, y;
    PuntiCerchio(0, 0, 1, 10, x, y);
    // 36 chords of 10 degrees plus the closing point.
    EXPECT_EQ(x.size(), 37u);
    EXPECT_EQ(Angles(35, 80, 10), (std::vector<double>{35, 40, 50, 60, 70, 80}));
    // After the start the arc goes on only while a full step still falls short of the end: 35 + 10
    // passes 42, so the multiple 40 is left out.
    EXPECT_EQ(Angles(35, 42, 10), (std::vector<double>{35, 42}));
    // The fraction of a step is dropped, and a step of 0.5 is refused.
    EXPECT_EQ(Angles(35, 80, 10.9), Angles(35, 80, 10));
    EXPECT_FALSE(PuntiArco(0, 0, 1, 0, 90, 0.5, x, y));
}

// Every point of an arc is the centre plus the radius times the cosine and
// sine of its angle, to the last bit, whichever whole step and whichever
// range (wrapped past 360, or beyond it as given).
TEST(Buffers, ArcPointsAreExactlyTheCircleFormula)
{
    const double kDeg = M_PI / 180.0;
    // Covers a full turn, fractional ends, a wrap past 360, a negative start, an end beyond two
    // turns, a range shorter than any step, and an empty range, which still gives two equal
    // points.
    const std::vector<std::pair<double, double>> ranges{{0, 360}, {35.5, 80.25}, {300, 45}, {-90, 90}, {359, 721},
                                                         {123.456, 123.457}, {0, 0}};
    std::vector<double> x, y;
    for (int step = 1; step <= 90; ++step) {
        for (const auto& [from, to] : ranges) {
            ASSERT_TRUE(PuntiArco(3.25, -7.5, 2.5, from, to, step, x, y));
            ASSERT_EQ(x.size(), y.size());
            // The angles the arc passes: its ends brought into [0, 360],
            // the end after the start, and the multiples of the step between.
            auto bring = [](double v) {
                while (v > 360) v -= 360;
                while (v < 0) v += 360;
                return v;
            };
            const double f = bring(from);
            double t = bring(to);
            while (t < f) t += 360;
            std::vector<double> angles{f};
            // The strict comparison keeps an end that is itself a multiple from being added twice.
            // With step 10, 300 to 45 becomes 300 to 405 and gives 300, 310, ... 400, 405.
            for (double a = f; a + step < t;) {
                a = std::floor((a + step) / step) * step;
                angles.push_back(a);
            }
            angles.push_back(t);
            ASSERT_EQ(x.size(), angles.size()) << step << " " << from << " " << to;
            for (size_t i = 0; i < angles.size(); ++i) {
                EXPECT_EQ(x[i], 3.25 + 2.5 * std::cos(angles[i] * kDeg)) << step << " " << angles[i];
                EXPECT_EQ(y[i], -7.5 + 2.5 * std::sin(angles[i] * kDeg)) << step << " " << angles[i];
            }
        }
    }
}

TEST(Buffers, PointsArcsAndPolygons)
{
    SetTolleranza(1e-5);
    CListaPunti near, far;
    near.Aggiungi(std::make_unique<CPunto>(0, 0, 0));
    near.Aggiungi(std::make_unique<CPunto>(1.5, 0, 0));
    far.Aggiungi(std::make_unique<CPunto>(0, 0, 0));
    far.Aggiungi(std::make_unique<CPunto>(3, 0, 0));
    CListaPoligoni out;
    ASSERT_TRUE(GeneraBuffer(&near, nullptr, nullptr, 1, 10, 1e-6, 3, out));
    // Discs of radius 1 join when their centres are 1.5 apart and stay separate at 3.
    EXPECT_EQ(out.GetSize(), 1);
    ASSERT_TRUE(GeneraBuffer(&far, nullptr, nullptr, 1, 10, 1e-6, 3, out));
    EXPECT_EQ(out.GetSize(), 2);
    EXPECT_EQ(out.GetCodice(1), 1);
    EXPECT_EQ(out.GetNumCampi(), 0);

    CListaArchi line;
    line.SvuotaCampi();
    auto a = std::make_unique<CArco>();
    a->Alloca(2, 0, 0);
    a->SetVertice(1, 0, 0);
    a->SetVertice(2, 10, 0);
    a->CalcolaEstensione();
    line.Aggiungi(std::move(a));
    ASSERT_TRUE(GeneraBuffer(nullptr, &line, nullptr, 1, 10, 1e-6, 3, out));
    ASSERT_EQ(out.GetSize(), 1);
    // A rectangle 10 x 2 with two half discs, drawn with chords of 10 degrees.
    const double disc = 36 * 0.5 * std::sin(10 * M_PI / 180);
    EXPECT_NEAR(TotalArea(out), 20 + disc, 1e-6);

    CListaPoligoni square;
    square.Aggiungi(Square(0, 0, 1));
    ASSERT_TRUE(GeneraBuffer(nullptr, nullptr, &square, 1, 10, 1e-6, BufferGrow, out));
    ASSERT_EQ(out.GetSize(), 1);
    // The unit square grown by 1 has area 1 + 4 + a disc in four quarters; chords cut inside the
    // arcs, so the result lies between about 8.126 and 8.142.
    EXPECT_LT(TotalArea(out), 5 + M_PI);
    EXPECT_GT(TotalArea(out), 5 + disc - 1e-6);
    ASSERT_TRUE(GeneraBuffer(nullptr, nullptr, &square, 0.25, 10, 1e-6, BufferShrink, out));
    ASSERT_EQ(out.GetSize(), 1);
    // Taking 0.25 off each side leaves a square of side 0.5.
    EXPECT_NEAR(TotalArea(out), 0.25, 1e-9);
    EXPECT_NEAR(out.Estensione.xmin, 0.25, 1e-9);
    EXPECT_NEAR(out.Estensione.ymax, 0.75, 1e-9);

    EXPECT_FALSE(GeneraBuffer(nullptr, nullptr, &square, 0, 10, 1e-6, BufferGrow, out));
    // A refused call also clears the result of the one before.
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_FALSE(GeneraBuffer(nullptr, nullptr, &square, 1, 0.5, 1e-6, BufferGrow, out));
    CListaPoligoni none;
    EXPECT_FALSE(GeneraBuffer(nullptr, nullptr, &none, 1, 10, 1e-6, BufferGrow, out));
}

TEST(Overlays, ArcsInsidePolygonsAndPolygonIntersections)
{
    SetTolleranza(1e-5);
    CListaPoligoni squares;
    squares.Aggiungi(Square(0, 0, 4));
    CListaArchi arcs;
    arcs.SvuotaCampi();
    auto a = std::make_unique<CArco>();
    a->Alloca(2, 0, 0);
    a->SetVertice(1, -2, 1);
    a->SetVertice(2, 6, 1);
    a->CalcolaEstensione();
    arcs.Aggiungi(std::move(a));
    CListaArchi inside;
    OverlayArchi(arcs, squares, 0, inside);
    ASSERT_EQ(inside.GetSize(), 1);
    EXPECT_EQ(inside.GetCodice(1), 1);
    // The line is 8 long, from x = -2 to 6; only the part between 0 and 4 lies in the square.
    EXPECT_NEAR(inside.GetElemento(1)->CalcolaLunghezza(), 4, 1e-9);

    CListaPoligoni other, result;
    other.Aggiungi(Square(2, 1, 4));
    OverlayPoligoni(squares, other, 0, result);
    ASSERT_EQ(result.GetSize(), 1);
    // The squares share x from 2 to 4 and y from 1 to 4.
    EXPECT_NEAR(result.GetElemento(1)->CalcolaArea(), 2 * 3, 1e-9);
    CListaPoligoni apart;
    apart.Aggiungi(Square(10, 10, 1));
    OverlayPoligoni(squares, apart, 0, result);
    EXPECT_EQ(result.GetSize(), 0);
}
