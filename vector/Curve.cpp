/*
 * Resamples arcs and polygon rings in place along fitted curves, with a point count scaled by the
 * detail setting. Open arcs take one pass. A closed ring is smoothed twice, from two start
 * vertices, and the two results are merged through the polygon dissolve into one outline. Polygons
 * send their outer ring and each hole through that same path, then refresh extent, area and label
 * point.
 */
#include "Curve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "QzgeomCurve2d.h"
#include "QzgeomCurve2dInfo.h"
#include "QzgeomCurve3d.h"
#include "Topologia.h"

void CurvaArco(CArco& arco, const CQzgeomCurve2dInfo& settings)
{
    const int count = arco.NumVertici;
    // Rounds to the nearest whole count: 10 vertices at detail 2.5 give 25 points. Fewer than 3
    // leaves the arc as it was.
    const int n = static_cast<int>(std::floor(count * settings.m_detail + 0.5));
    if (n < 3 || count < 2) return;
    if (arco.HaZ()) {
        if (count < 3) return;
        CQzgeomCurve3d curve(count, arco.X.data(), arco.Y.data(), arco.Z.data());
        if (!curve.CreateNaturalFree3d()) return;
        // n points span n - 1 gaps, so the last sample falls at the curve's full length.
        const double step = curve.GetLength() / (n - 1);
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            if (!curve.GetPosition(i * step, &x[static_cast<size_t>(i)], &y[static_cast<size_t>(i)], &z[static_cast<size_t>(i)]))
                return;
        const bool hadM = arco.HaM();
        // Swapped in only after every sample succeeded, so a failure above leaves the arc
        // untouched.
        arco.X.swap(x);
        arco.Y.swap(y);
        arco.Z.swap(z);
        // Old measures don't match the new vertices: an arc that had them gets zeros, one per
        // point. The 2D branch drops them instead.
        arco.M.assign(hadM ? static_cast<size_t>(n) : 0, 0.0);
        arco.NumVertici = n;
    } else {
        CQzgeomCurve2d curve(count, arco.X.data(), arco.Y.data());
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        if (!curve.CreateCurve(settings, n, x.data(), y.data())) return;
        arco.X.swap(x);
        arco.Y.swap(y);
        arco.Z.clear();
        arco.M.clear();
        arco.NumVertici = n;
    }
    arco.CalcolaEstensione();
}

// Restarts a closed ring at another vertex. The repeated last vertex is not copied; slot 1 is
// filled afterwards from slot n to close the ring. k must be at least 1, or nothing reaches slot
// n.
void RuotaAnello(CArco& arco, int k)
{
    const int n = arco.NumVertici;
    if (n < 2) return;
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n)), z, m;
    if (arco.HaZ()) z.resize(static_cast<size_t>(n));
    if (arco.HaM()) m.resize(static_cast<size_t>(n));
    for (int i = 1; i <= n - 1; ++i) {
        int pos = ((k + i - 1) % n) + 1;
        // Wrapped vertices skip slot 1, kept for the closing copy. With n = 5 and k = 2, vertices
        // 1 to 4 go to slots 3, 4, 5 and 2, giving 3, 4, 1, 2, 3.
        if (k + i - 1 >= n) ++pos;
        if (pos > n) pos = n;
        const size_t to = static_cast<size_t>(pos - 1), from = static_cast<size_t>(i - 1);
        x[to] = arco.X[from];
        y[to] = arco.Y[from];
        if (!z.empty()) z[to] = arco.Z[from];
        if (!m.empty()) m[to] = arco.M[from];
    }
    x[0] = x[static_cast<size_t>(n - 1)];
    y[0] = y[static_cast<size_t>(n - 1)];
    if (!z.empty()) z[0] = z[static_cast<size_t>(n - 1)];
    if (!m.empty()) m[0] = m[static_cast<size_t>(n - 1)];
    arco.X.swap(x);
    arco.Y.swap(y);
    if (!z.empty()) arco.Z.swap(z);
    if (!m.empty()) arco.M.swap(m);
}

void CurvaArcoChiuso(CArco& arco, const CQzgeomCurve2dInfo& settings)
{
    const int code = arco.Codice;
    const CString record = arco.Record;
    const int id = arco.IdUnivoco;
    const int n = arco.NumVertici;
    if (n < 2 || arco.X.front() != arco.X.back() || arco.Y.front() != arco.Y.back()) {
        CurvaArco(arco, settings);
    } else {
        auto copy = std::make_unique<CArco>(arco);
        // Half a ring apart, each ring's seam lies in the middle of the other's run.
        RuotaAnello(*copy, n / 2);
        CurvaArco(arco, settings);
        CurvaArco(*copy, settings);
        // A smoothed ring can end a hair from its start: close both.
        for (CArco* a : {&arco, copy.get()}) {
            if (a->NumVertici > 1) {
                a->X.back() = a->X.front();
                a->Y.back() = a->Y.front();
                if (a->HaZ()) a->Z.back() = a->Z.front();
            }
        }
        CListaArchi rings;
        rings.SvuotaCampi();
        rings.Aggiungi(std::make_unique<CArco>(arco));
        rings.Aggiungi(std::move(copy));
        rings.Estensione.DaLista(rings);
        CListaPoligoni polygons;
        polygons.CostruisciDaArchi(rings, 0, 0);
        // Kind 0 ignores codes and attributes, so the borders between the overlapping pieces go.
        DissolviPoligoni(polygons, 0);
        rings.EliminaTutti();
        rings.SvuotaCampi();
        polygons.ConvertiInArchi(rings, 1);
        // With no arc back from the dissolve, the first smoothed ring stays.
        if (rings.GetSize() > 0) arco = *rings.GetElemento(1);
    }
    // The assignment above replaces the whole arc, so its identity is put back.
    arco.Codice = code;
    arco.Record = record;
    arco.IdUnivoco = id;
}

void CurvaPoligono(CPoligono& poligono, const CQzgeomCurve2dInfo& settings)
{
    auto smooth = [&](const CPoligono& ring) {
        CArco a;
        ring.ConvertiInArco(a, 0);
        CurvaArcoChiuso(a, settings);
        CPoligono out;
        for (int i = 0; i < a.NumVertici; ++i) out.Aggiungi(a.X[static_cast<size_t>(i)], a.Y[static_cast<size_t>(i)]);
        if (a.HaZ()) out.Z = a.Z;
        return out;
    };
    CPoligono copy = smooth(poligono);
    for (int h = 1; h <= poligono.NumeroBuchi(); ++h) {
        CPoligono hole = smooth(*poligono.GetBuco(h));
        // Holes are kept at a non-positive signed area; all coordinate lists are reversed together
        // so vertices stay paired.
        if (hole.AreaConSegno() > 0) {
            std::reverse(hole.X.begin(), hole.X.end());
            std::reverse(hole.Y.begin(), hole.Y.end());
            std::reverse(hole.Z.begin(), hole.Z.end());
        }
        copy.AggiungiBuco(hole);
    }
    poligono.X.swap(copy.X);
    poligono.Y.swap(copy.Y);
    poligono.Z.swap(copy.Z);
    poligono.M.clear();
    poligono.NumVertici = static_cast<int>(poligono.X.size());
    poligono.Buchi = std::move(copy.Buchi);
    // These derive from the rings, so they follow once the outline and holes are in place.
    poligono.CalcolaEstensione();
    poligono.Superficie = poligono.CalcolaArea();
    double x, y;
    poligono.CalcolaPuntoEtichetta(x, y);
    poligono.PuntoEtichetta = {x, y};
}
