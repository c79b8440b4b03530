/*
 * Pins the answers of the plane geometry functions on small figures whose results can be worked
 * out by hand: coincidence, line coefficients, segment crossings, point in polygon, distances,
 * contact between shapes and exit angles. Many of these answers depend on one shared tolerance,
 * which two of the tests change. The fixture therefore sets it to 1e-5 before and after each test.
 * Degenerate input, such as a single vertex, equal points or NaN, has defined answers too, and
 * callers can rely on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Arco.h"
#include "Geometria.h"
#include "Poligono.h"

namespace {

// Takes the corners without the closing one and adds it. An empty list is not allowed, since the
// first corner is read again.
CPoligono Ring(const std::vector<std::pair<double, double>>& pts)
{
    CPoligono p;
    for (const auto& [x, y] : pts) p.Aggiungi(x, y);
    p.Aggiungi(pts.front().first, pts.front().second);
    p.CalcolaEstensione();
    return p;
}

CArco Line(const std::vector<std::pair<double, double>>& pts)
{
    CArco a;
    // Room for the vertices has to be made before SetVertice, which counts from 1.
    a.Alloca(static_cast<int>(pts.size()), 0, 0);
    for (size_t i = 0; i < pts.size(); ++i) a.SetVertice(static_cast<int>(i + 1), pts[i].first, pts[i].second);
    a.CalcolaEstensione();
    return a;
}

class Geometry : public ::testing::Test {
protected:
    void SetUp() override { SetTolleranza(1e-5); }
    void TearDown() override { SetTolleranza(1e-5); }
};

}  // namespace

TEST_F(Geometry, ToleranceAndCoincidence)
{
    // The test works on each axis separately: these points are about 0.0000127 apart, more than
    // the tolerance, and still coincide. A difference equal to the tolerance no longer does.
    EXPECT_EQ(PuntiCoincidenti(0, 0, 0.000009, 0.000009), 1);
    EXPECT_EQ(PuntiCoincidenti(0, 0, 0.00001, 0), 0);
    SetTolleranza(1e308 * 10);  // infinity reads back clamped
    EXPECT_EQ(GetTolleranza(), 1e300);
    SetTolleranza(1e-5);
    // Values down at -1e300 mean "not set"; -1e299 is still an ordinary number.
    EXPECT_EQ(ValoreNonImpostato(-1e300), 1);
    EXPECT_EQ(ValoreNonImpostato(-1e299), 0);
    // A negative argument gives 0 rather than NaN.
    EXPECT_EQ(RadiceQuadrata(-4), 0);
    EXPECT_DOUBLE_EQ(RadiantiInGradi(GradiInRadianti(33.0)), 33.0);

    double a, b, c;
    // Two equal points define no line, which is answered with 0.
    EXPECT_EQ(CoefficientiRetta(1, 1, 1, 1, a, b, c), 0);
    // A vertical line comes out as 1x + 0y - 2 = 0, with no division by the zero difference in x.
    ASSERT_EQ(CoefficientiRetta(2, 0, 2, 5, a, b, c), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, -2);
    ASSERT_EQ(CoefficientiRetta(0, 1, 2, 5, a, b, c), 1);  // y = 2x + 1
    EXPECT_DOUBLE_EQ(ValutaRetta(a, b, c, 3, 7), 0.0);
}

TEST_F(Geometry, SegmentIntersectionCases)
{
    struct Case {
        const char* what;
        double t;  // tolerance
        // The four end points in order: A and B of the first segment, then C and D of the second.
        double s[8];
        int answer;
        double x, y;
    };
    // The two "just beyond" cases share the same segments with a gap of 0.000005, so only the
    // tolerance decides between 1 and 0. An overlap along one line has no single crossing point
    // and is answered with -2.
    const std::vector<Case> cases = {
        {"cross", 1e-5, {0, 0, 2, 0, 1, -1, 1, 1}, 1, 1, 0},
        {"just beyond the end within T", 1e-5, {0, 0, 1, 0, 1.000005, -1, 1.000005, 1}, 1, 1.000005, 0},
        {"just beyond the end outside T", 1e-6, {0, 0, 1, 0, 1.000005, -1, 1.000005, 1}, 0, 0, 0},
        {"collinear overlap", 1e-5, {0, 0, 2, 0, 1, 0, 3, 0}, -2, 0, 0},
        {"parallel apart", 1e-5, {0, 0, 1, 0, 0, 1, 1, 1}, 0, 0, 0},
        {"collinear opposite directions", 1e-5, {0, 0, 2, 0, 3, 0, 1, 0}, 0, 0, 0},
        {"apart", 1e-5, {0, 0, 1, 1, 5, 0, 6, -1}, 0, 0, 0},
        {"degenerate first segment", 1e-5, {1, 1, 1, 1, 0, 0, 2, 2}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetTolleranza(c.t);
        // The outputs start at -7, a value no case produces, to show whether a call without a
        // crossing wrote the position t.
        double x = -7, y = -7, t = -7, u = -7;
        const double* s = c.s;
        EXPECT_EQ(IntersezioneSegmenti(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], x, y, &t, &u), c.answer);
        if (c.answer == 1) {
            EXPECT_NEAR(x, c.x, 1e-12);
            EXPECT_NEAR(y, c.y, 1e-12);
        } else {
            EXPECT_EQ(t, -7);  // nothing written
        }
    }
    SetTolleranza(1e-5);
    double x, y, t, u;
    ASSERT_EQ(IntersezioneSegmenti(0, 0, 2, 0, 1, -1, 1, 1, x, y, &t, &u), 1);
    // t and u are the fractions along the first and the second segment; (1, 0) is halfway along
    // both.
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(u, 0.5);
    // Far outside the range of doubles' products: classified, never a crash.
    const double big = 1e200;
    const int r = IntersezioneSegmenti(-big, 0, big, 0, 0, -big, 0, big, x, y);
    EXPECT_TRUE(r == 0 || r == 1 || r == -2);
    const double nan = std::nan("");
    // A NaN coordinate must end as "no crossing" and not slip through the comparisons.
    EXPECT_EQ(IntersezioneSegmenti(nan, 0, 1, 0, 0, 1, 1, 1, x, y), 0);
}

TEST_F(Geometry, PointInPolygonWithHoles)
{
    const CPoligono unit = Ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    struct Case {
        double x, y;
        int exact, tolerant;
    };
    // The point (-1, 1) is level with the top edge and both its corners, the place where counting
    // crossings easily goes wrong.
    const std::vector<Case> unitCases = {
        {0.5, 0.5, kDentro, kDentro}, {2, 0.5, kFuori, kFuori},     {1, 0.5, kSulBordo, kSulBordo},
        {0, 0, kSulBordo, kSulBordo}, {0.5, 1, kSulBordo, kSulBordo}, {-1, 1, kFuori, kFuori},
    };
    for (const Case& c : unitCases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(PuntoInPoligono(c.x, c.y, unit, 1), c.exact);
        EXPECT_EQ(PuntoInPoligono(c.x, c.y, unit, 0), c.tolerant);
    }
    CPoligono holed = Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    holed.AggiungiBuco(Ring({{4, 4}, {4, 6}, {6, 6}, {6, 4}}));
    EXPECT_EQ(PuntoInPoligono(5, 5, holed, 1), kFuori);
    EXPECT_EQ(PuntoInPoligono(4, 5, holed, 1), kSulBordo);
    EXPECT_EQ(PuntoInPoligono(2, 2, holed, 1), kDentro);
    // A point in the hole is outside the polygon, so its distance is the one to the hole's edge:
    // from (5, 5) to x = 4 is 1.
    EXPECT_EQ(DistanzaPuntoPoligono(5, 5, holed), 1.0);
    EXPECT_EQ(DistanzaPuntoPoligono(2, 2, holed), 0.0);
    // The nearest point is the corner (10, 10), giving a 3-4-5 triangle.
    EXPECT_EQ(DistanzaPuntoPoligono(13, 14, holed), 5.0);

    // A ring that winds twice around a point cannot say.
    const CPoligono twice = Ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}});
    EXPECT_EQ(PuntoInPoligono(2, 2, twice, 1), kIndeterminato);
}

TEST_F(Geometry, DistancesAndMeetTests)
{
    EXPECT_DOUBLE_EQ(DistanzaPuntoSegmento(5, 3, 0, 0, 10, 0), 3.0);
    // The foot of the perpendicular falls outside the segment, so the distance runs to the end
    // point: 3 across and 4 up give 5.
    EXPECT_DOUBLE_EQ(DistanzaPuntoSegmento(13, 4, 0, 0, 10, 0), 5.0);  // beyond B
    EXPECT_DOUBLE_EQ(DistanzaPuntoSegmento(-3, 4, 0, 0, 10, 0), 5.0);  // before A
    EXPECT_DOUBLE_EQ(DistanzaPuntoSegmento(3, 4, 0, 0, 0, 0), 5.0);    // no line
    EXPECT_DOUBLE_EQ(DistanzaPuntoSegmentoGrezza(13, 4, 0, 0, 10, 0), 5.0);

    // An arc with one vertex has no segment to measure, and 1e300 stands for "no distance".
    const CArco one = Line({{0, 0}});
    EXPECT_EQ(DistanzaPuntoArco(1, 1, one), 1e300);
    EXPECT_EQ(DistanzaArcoArco(one, Line({{0, 0}, {1, 1}})), 1e300);
    // Arcs that cross are at distance 0, although none of their vertices is near the other arc.
    EXPECT_EQ(DistanzaArcoArco(Line({{0, 0}, {2, 2}}), Line({{0, 2}, {2, 0}})), 0.0);
    EXPECT_DOUBLE_EQ(DistanzaArcoArco(Line({{0, 0}, {1, 0}}), Line({{0, 1}, {1, 1}})), 1.0);

    const CPoligono a = Ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    const CPoligono inside = Ring({{1, 1}, {1, 2}, {2, 2}, {2, 1}});
    const CPoligono crossing = Ring({{3, -1}, {3, 5}, {5, 5}, {5, -1}});
    const CPoligono far = Ring({{10, 10}, {10, 11}, {11, 11}, {11, 10}});
    EXPECT_EQ(PoligonoInPoligono(inside, a), 1);
    EXPECT_EQ(PoligonoInPoligono(a, inside), 0);
    EXPECT_EQ(PoligonoInPoligono(far, a), 0);
    EXPECT_EQ(PoligoniSiToccano(a, crossing), 1);
    EXPECT_EQ(PoligoniSiToccano(a, far), 0);
    // Crossing edges with every vertex outside the other ring.
    const CPoligono bar = Ring({{-1, 1}, {-1, 2}, {5, 2}, {5, 1}});
    const CPoligono post = Ring({{1, -1}, {1, 5}, {2, 5}, {2, -1}});
    EXPECT_EQ(PoligoniSiToccano(bar, post), 1);
    // Both ends lie outside the square and only the middle passes through it, so testing the
    // vertices would not be enough.
    EXPECT_EQ(ArcoToccaPoligono(Line({{-1, 2}, {5, 2}}), a), 1);
    EXPECT_EQ(ArcoToccaPoligono(Line({{-1, 5}, {5, 5}}), a), 0);
}

TEST_F(Geometry, ExitAngleSkipsCoincidentVertices)
{
    double angle = 0;
    // The second vertex is within the tolerance of the first, so the direction is taken to (0, 1):
    // 90 degrees instead of the 0 that the tiny first step would give.
    AngoloUscita(Line({{0, 0}, {0.000001, 0}, {0, 1}}), 1, 1, angle);
    EXPECT_DOUBLE_EQ(angle, 90.0);
    // With direction -1 the arc is left backwards, from (1, -1) up to (1, 0).
    AngoloUscita(Line({{0, 0}, {1, 0}, {1, -1}}), 3, -1, angle);
    EXPECT_DOUBLE_EQ(angle, 90.0);
    AngoloUscita(Line({{0, 0}, {0, -1}}), 1, 5, angle);  // dir reduced to +1
    // Angles run from 0 upwards, so straight down is 270 and not -90.
    EXPECT_DOUBLE_EQ(angle, 270.0);
    AngoloUscita(Line({{0, 0}, {-1, 0}}), 99, -1, angle);  // k clamped to the last vertex
    EXPECT_DOUBLE_EQ(angle, 0.0);
}
