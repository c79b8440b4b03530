/*
 * Answers planar questions about points, segments, arcs and polygons: crossing, containment,
 * distance and direction. IntersezioneSegmenti and the winding count are the base on which the arc
 * and polygon tests are built, and CIndiceAnello gives the winding answer faster for many points
 * on one ring. The shared tolerance governs crossing and coincidence, while winding uses exact
 * comparison or its own fixed threshold. Winding joins the last vertex to the first by itself;
 * distances and crossings walk stored neighbours, so they see the closing side when the ring
 * repeats its first vertex.
 */
#include "Geometria.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Arco.h"
#include "ListaElementi.h"
#include "Poligono.h"

namespace {

// Stands for "no distance" when a shape has fewer than two vertices; being huge, it drops out of
// std::min.
constexpr double kNessunaDistanza = 1e300;
// Compared with cross products, so it is in squared coordinate units, unlike kSogliaAngolo, which
// is in degrees.
constexpr double kSogliaParallele = 1e-4;
constexpr double kSogliaAngolo = 0.1;
constexpr double kSogliaProdotto = 1e-7;
constexpr double kZeroDirezione = 1e-20;
constexpr double kGradiPerRadiante = 57.29577951308232;
constexpr double kRadiantiPerGrado = 0.017453292519943295;

// One operation runs at a time; relaxed atomics keep concurrent readers
// (a second thread's queries) free of data races all the same.
std::atomic<double> g_tolleranza{1e-5};

// A segment's contribution to the winding sum around the point (a, b) to
// (c, d), coordinates relative to the point; 4 on the segment.
int MezzoAttraversamento(double a, double b, double c, double d, int exact)
{
    // Both ends lie strictly on one side of the horizontal through the point, so nothing is
    // crossed.
    if (b * d > 0) return 0;
    const double cross = d * a - b * c;
    // The cross product is distance from the line times segment length, so the inexact band
    // narrows as segments grow: at length 100 it is 1e-9 wide on each side.
    const bool onLine = exact ? (d * a == b * c) : (std::fabs(cross) < kSogliaProdotto);
    if (onLine && a * c <= 0) return 4;
    // Crossings count when they lie to the left of the point, 2 going up and -2 going down. For
    // the point (1, 1) in the square (0,0), (2,0), (2,2), (0,2), the left side running down gives
    // -2 and the others 0.
    if (b * d < 0) {
        if (b > 0) return d * a > b * c ? -2 : 0;
        return d * a < b * c ? 2 : 0;
    }
    // An end exactly level with the point counts as half a crossing. A ring passing through that
    // vertex gets 1 + 1, and one that merely touches it gets 1 - 1.
    if (d != 0) {  // so b == 0
        if (a > 0) return 0;
        return d > 0 ? 1 : -1;
    }
    if (b != 0 && c <= 0) return b > 0 ? -1 : 1;
    return 0;
}

// Winding over the outer ring only: 101, 102, 103 or -2.
int PuntoInAnello(double x, double y, const CPoligono& p, int exact)
{
    const int n = p.NumVertici;
    if (n < 1) return kFuori;
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        // Closes the ring. If the first vertex is already repeated at the end, this last segment
        // has no length and adds 0, unless the point is that very vertex.
        const int k1 = (k + 1 == n) ? 0 : k + 1;
        const int c = MezzoAttraversamento(p.X[k] - x, p.Y[k] - y, p.X[k1] - x, p.Y[k1] - y, exact);
        if (c == 4) return kSulBordo;
        sum += c;
    }
    // The sum is in half crossings. A ring that winds round the point twice or more gives
    // kIndeterminato.
    const int w = sum / 2;
    if (w == 0) return kFuori;
    if (w == 1 || w == -1) return kDentro;
    return kIndeterminato;
}

double AngoloGradi(double dy, double dx) { return std::atan2(dy, dx) * kGradiPerRadiante; }

// Compares the segments pair by pair and stops at the first contact; a collinear touch (-2) counts
// as well as a proper crossing. The crossing point is discarded.
bool SegmentiSiIncontrano(const std::vector<double>& ax, const std::vector<double>& ay, int an,
                          const std::vector<double>& bx, const std::vector<double>& by, int bn)
{
    double x, y;
    for (int i = 0; i + 1 < an; ++i)
        for (int j = 0; j + 1 < bn; ++j)
            if (IntersezioneSegmenti(ax[i], ay[i], ax[i + 1], ay[i + 1], bx[j], by[j], bx[j + 1], by[j + 1], x, y) != 0)
                return true;
    return false;
}


}  // namespace

// Builds the band lists in two passes, counting and then filling. An early return leaves m_usable
// false and queries then take the plain scan. The ring must outlive the index and keep its
// vertices unchanged.
CIndiceAnello::CIndiceAnello(const CPoligono& ring) : m_ring(ring)
{
    const int n = ring.NumVertici;
    if (n < 2) return;
    // A segment lying apart from the point's band has both ends strictly
    // above or below it, which the winding counts as nothing, unless the
    // product of the two tiny offsets underflows: rings or points with
    // coordinates that small (or not finite) take the plain scan.
    auto tiny = [](double v) { return !std::isfinite(v) || (v != 0 && std::fabs(v) < 1e-100); };
    m_y0 = ring.Y[0];
    m_y1 = ring.Y[0];
    for (int k = 0; k < n; ++k) {
        if (tiny(ring.Y[static_cast<size_t>(k)])) return;
        m_y0 = std::min(m_y0, ring.Y[static_cast<size_t>(k)]);
        m_y1 = std::max(m_y1, ring.Y[static_cast<size_t>(k)]);
    }
    // About four vertices to a band: a ring of 400 gets 100 bands.
    m_bands = std::max(1, n / 4);
    m_h = (m_y1 - m_y0) / m_bands;
    // A ring with no height has no bands to divide.
    if (!(m_h > 0) || !std::isfinite(m_h)) return;
    std::vector<int> count(static_cast<size_t>(m_bands) + 1, 0);
    auto range = [&](int k, int& b0, int& b1) {
        const int k1 = (k + 1 == n) ? 0 : k + 1;
        const double a = ring.Y[static_cast<size_t>(k)], b = ring.Y[static_cast<size_t>(k1)];
        b0 = Band(std::min(a, b));
        // Band never decreases as y grows, so the bands of the two ends enclose each band the
        // segment passes through.
        b1 = Band(std::max(a, b));
    };
    for (int k = 0; k < n; ++k) {
        int b0, b1;
        range(k, b0, b1);
        // Counts go one slot higher, so the running sum below turns them into start positions: 3
        // and 2 segments become 0, 3, 5. A segment is listed in each band it spans.
        for (int b = b0; b <= b1; ++b) ++count[static_cast<size_t>(b) + 1];
    }
    for (size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
    // Copied before the filling pass, which advances count as its write positions.
    m_start = count;
    m_edges.resize(static_cast<size_t>(count.back()));
    for (int k = 0; k < n; ++k) {
        int b0, b1;
        range(k, b0, b1);
        for (int b = b0; b <= b1; ++b) m_edges[static_cast<size_t>(count[static_cast<size_t>(b)]++)] = k;
    }
    m_usable = true;
}

// The constructor and the queries must share this rounding, or a point could look in a band that
// lacks its segment.
int CIndiceAnello::Band(double y) const
{
    const double f = (y - m_y0) / m_h;
    if (!(f > 0)) return 0;
    // y equal to m_y1 gives m_bands, which is one too many, and is moved into the last band.
    return std::min(static_cast<int>(f), m_bands - 1);
}

int CIndiceAnello::PuntoInAnello(double x, double y, int exact) const
{
    // Applies to the point the same limits the constructor puts on the ring, since a tiny offset
    // could underflow in the winding products.
    if (!m_usable || !std::isfinite(y) || !std::isfinite(x) || (y != 0 && std::fabs(y) < 1e-100))
        return ::PuntoInAnello(x, y, m_ring, exact);
    // Outside the ring's span in y every segment lies above or below.
    if (y < m_y0 || y > m_y1) return kFuori;
    const CPoligono& p = m_ring;
    const int n = p.NumVertici;
    const int b = Band(y);
    int sum = 0;
    // A segment occurs once within a band, so none is counted twice.
    for (int e = m_start[static_cast<size_t>(b)]; e < m_start[static_cast<size_t>(b) + 1]; ++e) {
        const int k = m_edges[static_cast<size_t>(e)];
        const int k1 = (k + 1 == n) ? 0 : k + 1;
        const int c = MezzoAttraversamento(p.X[k] - x, p.Y[k] - y, p.X[k1] - x, p.Y[k1] - y, exact);
        if (c == 4) return kSulBordo;
        sum += c;
    }
    const int w = sum / 2;
    if (w == 0) return kFuori;
    if (w == 1 || w == -1) return kDentro;
    return kIndeterminato;
}

namespace {
}  // namespace

void SetTolleranza(double t) { g_tolleranza.store(t, std::memory_order_relaxed); }

double GetTolleranza()
{
    const double t = g_tolleranza.load(std::memory_order_relaxed);
    // An infinite tolerance is read as 1e300 with its sign.
    return std::clamp(t, -1e300, 1e300);
}

// Values at or below -1e300 mark "not set"; a not-a-number counts as set.
int ValoreNonImpostato(double v) { return v <= -1e300 ? 1 : 0; }
double ValoreAssoluto(double v) { return v < 0 ? -v : v; }
// A negative value gives 0 instead of a not-a-number.
double RadiceQuadrata(double v) { return v < 0 ? 0 : std::sqrt(v); }
double DistanzaQuadrata(double x1, double y1, double x2, double y2)
{
    return (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
}
double Distanza(double x1, double y1, double x2, double y2) { return RadiceQuadrata(DistanzaQuadrata(x1, y1, x2, y2)); }
double GradiInRadianti(double degrees) { return degrees * kRadiantiPerGrado; }
double RadiantiInGradi(double radians) { return radians * kGradiPerRadiante; }
double ValutaRetta(double a, double b, double c, double x, double y) { return a * x + b * y + c; }

// The test is a square, not a circle: at tolerance 1e-5, points 9e-6 apart in both x and y
// coincide. The comparison is strict, so at tolerance 0 even equal points do not.
int PuntiCoincidenti(double x1, double y1, double x2, double y2)
{
    const double t = GetTolleranza();
    return (std::fabs(x1 - x2) < t && std::fabs(y1 - y2) < t) ? 1 : 0;
}

// Gives a * x + b * y + c = 0 with b = 1, or with a = 1 and b = 0 for a vertical line. (0, 1) and
// (2, 5) give a = -2, b = 1, c = -1. When the points are the same it returns 0 and leaves a, b and
// c untouched.
int CoefficientiRetta(double x1, double y1, double x2, double y2, double& a, double& b, double& c)
{
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    if (std::fabs(dx) >= kZeroDirezione) {
        b = 1;
        if (std::fabs(dy) >= kZeroDirezione) {
            a = -(dy / dx);
            c = x1 * (dy / dx) - y1;
        } else {
            a = 0;
            c = -y1;
        }
        return 1;
    }
    if (std::fabs(dy) < kZeroDirezione) return 0;
    a = 1;
    b = 0;
    c = -x1;
    return 1;
}

int IntersezioneSegmenti(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                         double& x, double& y, double* t, double* u)
{
    const double T = GetTolleranza();
    const double dx1 = x2 - x1;
    const double dy1 = y2 - y1;
    // Its size is the product of the two lengths and the sine of the angle between them, so it is
    // small for short segments too. Two segments of 0.005 at right angles give 2.5e-5, under the
    // parallel threshold, which is why the directions are also compared.
    const double den = (y3 - y4) * dx1 - (x3 - x4) * dy1;
    // The directions' difference decides only near-parallel and degenerate
    // cases: computed when one of those is met.
    auto directionsDiffer = [&]() {
        return std::fabs(AngoloGradi(dy1, dx1) - AngoloGradi(y4 - y3, x4 - x3)) >= kSogliaAngolo;
    };
    // True when an end of one segment lies within the tolerance of the other.
    auto quickEnds = [&]() {
        return DistanzaPuntoSegmentoGrezza(x2, y2, x3, y3, x4, y4) <= T ||
               DistanzaPuntoSegmentoGrezza(x3, y3, x1, y1, x2, y2) <= T ||
               DistanzaPuntoSegmentoGrezza(x1, y1, x3, y3, x4, y4) <= T ||
               DistanzaPuntoSegmentoGrezza(x4, y4, x1, y1, x2, y2) <= T;
    };
    if (std::fabs(den) < kSogliaParallele && !directionsDiffer()) {
        if (quickEnds()) return -2;
        // Signed areas of the second segment's ends against the first. A clearly positive product
        // puts both ends on one side, so the segments cannot meet; otherwise the general case
        // decides.
        const double s3 = (x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3);
        const double s4 = (x1 - x4) * (y2 - y4) - (x2 - x4) * (y1 - y4);
        if (s3 * s4 > kSogliaParallele) return 0;
    }
    const double L1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
    // tt and uu are positions along the first and second segment, 0 at the start and 1 at the end.
    // (0,0)-(2,2) with (0,2)-(2,0) has den 8 and both at 0.5, which gives the point (1, 1).
    const double tt = ((x3 - x1) * (y3 - y4) - (y3 - y1) * (x3 - x4)) / den;
    const double L2 = std::sqrt((x4 - x3) * (x4 - x3) + (y4 - y3) * (y4 - y3));
    const double uu = ((y3 - y1) * dx1 - (x3 - x1) * dy1) / den;
    const double rx = x1 + dx1 * tt;
    const double ry = y1 + dy1 * tt;
    // A computation that went wrong (overflow, a degenerate segment's 0/0)
    // is classified again from directions and end distances alone.
    const bool sane = std::isfinite(tt) && std::isfinite(uu) && std::isfinite(rx) && std::isfinite(ry) &&
                      std::isfinite(T / L1) && std::isfinite(T / L2);
    if (!sane && std::isfinite(den) && den != 0) {
        if (directionsDiffer() || !quickEnds()) return 0;
        return -2;
    }
    // Comparisons with a not-a-number are false: a zero denominator fails here.
    if (!(-T / L1 < tt && tt < 1 + T / L1)) return 0;
    // The tolerance is a length, so dividing by the segment's length makes it a share of the
    // segment: 1e-5 on a length of 10 allows 1e-6 past either end.
    if (!(-T / L2 < uu && uu < 1 + T / L2)) return 0;
    // Outputs are written on this path alone; after 0 or -2 the caller's values are unchanged.
    x = rx;
    y = ry;
    if (t) *t = tt;
    if (u) *u = uu;
    return 1;
}

int PuntoInPoligono(double x, double y, const CPoligono& p, int exact)
{
    // The first hole that holds the point, or has it on its edge, decides.
    for (int h = 1; h <= p.NumeroBuchi(); ++h) {
        // The hole is tested as a polygon with its own holes, so a point in a hole of a hole is
        // outside that hole and can still be inside p.
        const int r = PuntoInPoligono(x, y, *p.GetBuco(h), exact);
        if (r == kDentro) return kFuori;
        if (r == kSulBordo) return kSulBordo;
    }
    return PuntoInAnello(x, y, p, exact);
}

// Boxes are stored from 0 while holes are numbered from 1. They are a snapshot, to be measured
// again if a hole changes.
std::vector<CEstensione> EstensioniBuchi(const CPoligono& p)
{
    std::vector<CEstensione> boxes(static_cast<size_t>(p.NumeroBuchi()));
    for (int h = 1; h <= p.NumeroBuchi(); ++h) boxes[static_cast<size_t>(h - 1)].DaPoligono(*p.GetBuco(h));
    return boxes;
}

namespace {
// A point outside a ring's bounding box is neither on its edge (that needs
// both ends of a segment on either side of it in x and in y) nor wound
// round: the ring's answer is kFuori without looking at it. box(h) is hole
// h's box.
template <class HoleBox>
int PuntoInPoligonoSaltandoBuchi(double x, double y, const CPoligono& p, int exact, HoleBox box)
{
    for (int h = 1; h <= p.NumeroBuchi(); ++h) {
        const CEstensione& e = box(h);
        // An empty box may be one that was never computed, so its hole is tested rather than
        // skipped.
        if (!e.IsVuota() && (x < e.xmin || x > e.xmax || y < e.ymin || y > e.ymax)) continue;
        const int r = PuntoInPoligono(x, y, *p.GetBuco(h), exact);
        if (r == kDentro) return kFuori;
        if (r == kSulBordo) return kSulBordo;
    }
    return PuntoInAnello(x, y, p, exact);
}
}  // namespace

// holes must have an entry for each hole of p, in the same order.
int PuntoInPoligonoConEstensioni(double x, double y, const CPoligono& p, const std::vector<CEstensione>& holes,
                                 int exact)
{
    return PuntoInPoligonoSaltandoBuchi(x, y, p, exact,
                                        [&](int h) -> const CEstensione& { return holes[static_cast<size_t>(h - 1)]; });
}

int PuntoInPoligonoConEstensioni(double x, double y, const CPoligono& p, int exact)
{
    return PuntoInPoligonoSaltandoBuchi(x, y, p, exact,
                                        [&](int h) -> const CEstensione& { return p.GetBuco(h)->Estensione; });
}

// Finds the perpendicular distance p to the line, then checks by Pythagoras whether its foot falls
// past the nearer end. For (0,0)-(4,0) and the point (7, 4), p is 4 and 65 - 16 = 49 exceeds the
// squared length 16, so the answer is the end distance 5. A segment without length is measured as
// a point.
double DistanzaPuntoSegmento(double px, double py, double ax, double ay, double bx, double by)
{
    double a, b, c;
    if (!CoefficientiRetta(ax, ay, bx, by, a, b, c)) return Distanza(px, py, ax, ay);
    const double p = std::fabs(a * px + b * py + c) / std::sqrt(a * a + b * b);
    const double dA = Distanza(px, py, ax, ay);
    const double dB = Distanza(px, py, bx, by);
    const double L2 = DistanzaQuadrata(ax, ay, bx, by);
    if (dA > dB) return L2 < dA * dA - p * p ? dB : p;
    return L2 < dB * dB - p * p ? dA : p;
}

double DistanzaPuntoSegmentoGrezza(double px, double py, double ax, double ay, double bx, double by)
{
    const double dA = Distanza(px, py, ax, ay);
    const double dB = Distanza(px, py, bx, by);
    const double m = Distanza(ax, ay, bx, by);
    // When the farther end is more than a segment length away, the nearer end's distance is taken
    // without looking for the foot, so the result can exceed the true distance. For (0,0)-(4,0)
    // and the point (0.1, 1) it is about 1.005 instead of 1.
    if (m < std::max(dA, dB)) return std::min(dA, dB);
    double a, b, c;
    if (!CoefficientiRetta(ax, ay, bx, by, a, b, c)) return dA;
    return std::fabs(a * px + b * py + c) / std::sqrt(a * a + b * b);
}

double DistanzaPuntoArco(double px, double py, const CArco& arco)
{
    if (arco.NumVertici < 2) return kNessunaDistanza;
    double best = kNessunaDistanza;
    for (int k = 0; k + 1 < arco.NumVertici; ++k)
        best = std::min(best, DistanzaPuntoSegmento(px, py, arco.X[k], arco.Y[k], arco.X[k + 1], arco.Y[k + 1]));
    return best;
}

double DistanzaPuntoAnello(double px, double py, const CPoligono& p)
{
    if (p.NumVertici < 2) return kNessunaDistanza;
    double best = kNessunaDistanza;
    for (int k = 0; k + 1 < p.NumVertici; ++k)
        best = std::min(best, DistanzaPuntoSegmento(px, py, p.X[k], p.Y[k], p.X[k + 1], p.Y[k + 1]));
    return best;
}

// Gives 0 inside or on an edge. From outside or from within a hole, it takes the nearest of the
// outer ring and the hole rings.
double DistanzaPuntoPoligono(double px, double py, const CPoligono& p)
{
    const int where = PuntoInPoligono(px, py, p, 1);
    if (where == kDentro || where == kSulBordo) return 0;
    if (p.NumVertici < 2) return kNessunaDistanza;
    double best = DistanzaPuntoAnello(px, py, p);
    for (int h = 1; h <= p.NumeroBuchi(); ++h) best = std::min(best, DistanzaPuntoAnello(px, py, *p.GetBuco(h)));
    return best;
}

double DistanzaArcoArco(const CArco& a, const CArco& b)
{
    if (a.NumVertici < 2 || b.NumVertici < 2) return kNessunaDistanza;
    if (SegmentiSiIncontrano(a.X, a.Y, a.NumVertici, b.X, b.Y, b.NumVertici)) return 0;
    double best = kNessunaDistanza;
    // Without a crossing, the shortest gap starts at a vertex of one of the arcs, so both
    // directions must be measured.
    for (int i = 0; i < a.NumVertici; ++i) best = std::min(best, DistanzaPuntoArco(a.X[i], a.Y[i], b));
    for (int j = 0; j < b.NumVertici; ++j) best = std::min(best, DistanzaPuntoArco(b.X[j], b.Y[j], a));
    return best;
}

// The vertices are tried first, then the crossings, which catch an arc that passes through with
// its vertices outside.
int ArcoToccaPoligono(const CArco& arco, const CPoligono& p)
{
    for (int i = 0; i < arco.NumVertici; ++i)
        if (PuntoInPoligono(arco.X[i], arco.Y[i], p, 1) != kFuori) return 1;
    if (SegmentiSiIncontrano(arco.X, arco.Y, arco.NumVertici, p.X, p.Y, p.NumVertici)) return 1;
    for (int h = 1; h <= p.NumeroBuchi(); ++h) {
        // An arc with its vertices in one hole can still cut across the polygon where the hole
        // bends inward, and then meets just the hole's ring.
        const CPoligono& hole = *p.GetBuco(h);
        if (SegmentiSiIncontrano(arco.X, arco.Y, arco.NumVertici, hole.X, hole.Y, hole.NumVertici)) return 1;
    }
    return 0;
}

int PoligoniSiToccano(const CPoligono& a, const CPoligono& b)
{
    for (int i = 0; i < a.NumVertici; ++i)
        if (PuntoInPoligono(a.X[i], a.Y[i], b, 1) != kFuori) return 1;
    // Both directions are needed: when b lies wholly within a, no vertex of a is in b and no edges
    // cross.
    for (int i = 0; i < b.NumVertici; ++i)
        if (PuntoInPoligono(b.X[i], b.Y[i], a, 1) != kFuori) return 1;
    if (SegmentiSiIncontrano(a.X, a.Y, a.NumVertici, b.X, b.Y, b.NumVertici)) return 1;
    for (int h = 1; h <= b.NumeroBuchi(); ++h) {
        const CPoligono& hole = *b.GetBuco(h);
        if (SegmentiSiIncontrano(a.X, a.Y, a.NumVertici, hole.X, hole.Y, hole.NumVertici)) return 1;
    }
    for (int h = 1; h <= a.NumeroBuchi(); ++h) {
        const CPoligono& hole = *a.GetBuco(h);
        if (SegmentiSiIncontrano(hole.X, hole.Y, hole.NumVertici, b.X, b.Y, b.NumVertici)) return 1;
    }
    return 0;
}

int PoligonoInPoligono(const CPoligono& a, const CPoligono& b)
{
    // Relies on the stored extents of both polygons being up to date.
    if (a.Estensione.Disgiunta(b.Estensione)) return 0;
    for (int i = 0; i < a.NumVertici; ++i) {
        const int r = PuntoInPoligono(a.X[i], a.Y[i], b, 1);
        // kIndeterminato also counts as not contained.
        if (r != kDentro && r != kSulBordo) return 0;
    }
    return 1;
}

// Gives the direction in which the arc leaves vertex k, numbered from 1, towards higher vertices
// or, for negative dir, lower ones. Neighbours that coincide with k are skipped, since their
// direction would be noise.
void AngoloUscita(const CArco& arco, int k, int dir, double& angle)
{
    const int n = arco.NumVertici;
    // The inner max keeps the upper bound at 1 or more for an empty arc, as std::clamp requires
    // ordered bounds.
    k = std::clamp(k, 1, std::max(n, 1));
    dir = dir < 0 ? -1 : 1;
    double px, py, qx, qy;
    arco.GetVertice(k, px, py);
    int j = k + dir;
    arco.GetVertice(j, qx, qy);
    while (PuntiCoincidenti(px, py, qx, qy) && j <= n) {
        if (j < 1 || j == k) break;
        j += dir;
        // When the vertices run out, the last one read stays in use.
        if (j >= 1 && j <= n) arco.GetVertice(j, qx, qy);
        else break;
    }
    angle = AngoloGradi(qy - py, qx - px);
    // Moves the angle into the 0 to 360 range, counterclockwise from the x axis: straight down is
    // -90 and becomes 270.
    if (angle < 0) angle += 360;
}
